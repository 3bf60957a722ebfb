/*
 * Sends one job as a blocking libcurl POST and collects the reply in a JobAnswer. When the
 * transfer fails, status keeps its 0, though body may already hold part of a reply.
 */
#include "tests/support/job_client.h"

#include <curl/curl.h>

namespace tarvo::testing {

JobAnswer PostJob(const std::string& service_url, const std::string& json,
                  const std::string& password) {
  const std::string url = service_url.substr(0, service_url.rfind('/')) + "/jobs";
  const std::string login = "1:" + password;
  JobAnswer answer;
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, json.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
  curl_easy_setopt(curl, CURLOPT_USERPWD, login.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // The plus sign turns the lambda into the plain function pointer that a variadic call needs.
  // Returning fewer than size * n bytes would abort the transfer.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                   +[](char* p, size_t size, size_t n, void* out) {
                     static_cast<std::string*>(out)->append(p, size * n);
                     return size * n;
                   });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  if (curl_easy_perform(curl) == CURLE_OK)
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return answer;
}

}  // namespace tarvo::testing
