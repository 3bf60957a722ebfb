// SMTP and pickup-folder delivery.
#include "delivery.h"

#include "atomic_file.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace tarvo::mailer {
namespace {

struct Source {
  const std::string* text;
  std::size_t offset = 0;
};

std::size_t Supply(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* src = static_cast<Source*>(user);
  const std::size_t n = std::min(size * count, src->text->size() - src->offset);
  std::memcpy(buffer, src->text->data() + src->offset, n);
  src->offset += n;
  return n;
}

bool IsDigits(const std::string& s) {
  return !s.empty() && s.size() <= 5 && s.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

std::string SmtpDelivery::Url(std::string* error) const {
  std::string server = settings_.server;
  std::string scheme;
  for (const char* s : {"smtp://", "smtps://"}) {
    if (server.rfind(s, 0) == 0) {
      scheme = std::string(s, std::strlen(s) - 3);
      server = server.substr(std::strlen(s));
    }
  }
  while (!server.empty() && server.back() == '/') server.pop_back();
  if (server.empty()) {
    *error = "no SMTP server is set (MAIL_SMTP_SERVER)";
    return {};
  }
  if (server.find_first_of("/@ \t\r\n") != std::string::npos) {
    *error = "the SMTP server '" + server + "' is not a host name";
    return {};
  }
  std::string port = settings_.port;
  if (!port.empty() && (!IsDigits(port) || std::stoi(port) == 0 || std::stoi(port) > 65535)) {
    *error = "the SMTP port '" + port + "' is not a port number (MAIL_SMTP_PORT)";
    return {};
  }
  if (scheme.empty()) scheme = port == "465" ? "smtps" : "smtp";
  if (port.empty()) port = scheme == "smtps" ? "465" : "25";
  // A numeric IPv6 address needs brackets in a URL.
  if (server.find(':') != std::string::npos && server.front() != '[') server = "[" + server + "]";
  return scheme + "://" + server + ":" + port;
}

bool SmtpDelivery::Deliver(const MailMessage& mail, const std::string& name, std::string* where,
                           std::string* error) {
  const std::string url = Url(error);
  if (url.empty()) return false;
  const std::string text = RenderMessage(mail, NewRenderOptions(mail, false));
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    *error = "libcurl cannot start";
    return false;
  }
  curl_slist* rcpt = nullptr;
  for (const auto* list : {&mail.to, &mail.cc, &mail.bcc}) {
    for (const Mailbox& item : *list) {
      rcpt = curl_slist_append(rcpt, ("<" + item.address + ">").c_str());
    }
  }
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> recipients(rcpt, curl_slist_free_all);
  Source source{&text};
  char why[CURL_ERROR_SIZE] = {0};
  const std::string from = "<" + mail.from.address + ">";
  CURL* h = curl.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  curl_easy_setopt(h, CURLOPT_MAIL_FROM, from.c_str());
  curl_easy_setopt(h, CURLOPT_MAIL_RCPT, recipients.get());
  curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(h, CURLOPT_READFUNCTION, Supply);
  curl_easy_setopt(h, CURLOPT_READDATA, &source);
  curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(text.size()));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, settings_.connect_timeout_s);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, settings_.timeout_s);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, why);
  if (settings_.need_login) {
    curl_easy_setopt(h, CURLOPT_USERNAME, settings_.user.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, settings_.password.c_str());
    curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  } else {
    curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
  }
  const CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) {
    *error =
        "SMTP delivery to " + url + " failed: " + (why[0] != '\0' ? why : curl_easy_strerror(rc));
    return false;
  }
  *where = url;
  return true;
}

bool OutboxDelivery::Deliver(const MailMessage& mail, const std::string& name, std::string* where,
                             std::string* error) {
  const std::string text = RenderMessage(mail, NewRenderOptions(mail, true));
  std::string why;
  const auto temp = WriteTempFile(folder_, name, text, &why);
  if (!temp) {
    *error = "the mail cannot be written to " + folder_.string() + ": " + why;
    return false;
  }
  int saved = 0;
  for (int n = 1; n < 1000; ++n) {
    const std::filesystem::path target =
        folder_ / (name + (n == 1 ? std::string() : "-" + std::to_string(n)) + ".eml");
    // Never over an existing mail: the pickup service may be reading it.
    if (::renameat2(AT_FDCWD, temp->c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      SyncFolder(folder_);
      *where = target.string();
      return true;
    }
    saved = errno;
    if (saved != EEXIST) break;
  }
  *error = "the mail cannot be moved into " + folder_.string() + ": " + std::strerror(saved);
  ::unlink(temp->c_str());
  return false;
}

}  // namespace tarvo::mailer
