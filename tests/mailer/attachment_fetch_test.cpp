// Fetching attachments: what a job may name and what it gets.
#include "attachment_fetch.h"

#include "tests/support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

namespace tarvo::mailer {
namespace {

using ::testing::HasSubstr;

// Every row builds a fetcher from its own options and fetches one URL. The files are real ones in
// a scratch folder: one inside the root, one beside it, and one that is too large.
TEST(CurlFetcherTest, FilesInsideTheRootsAreFetchedAndEverythingElseRefusedSayingWhy) {
  tarvo::testing::TempDir dir("mailer-fetch");
  std::filesystem::create_directories(dir.File("files"));
  std::ofstream(dir.File("files/sheet.pdf")) << "%PDF sheet";
  std::ofstream(dir.File("private.txt")) << "private";
  // One byte more than the limit set below, 1048577 against 1048576, so this is the smallest file
  // that must be refused for its size.
  std::ofstream(dir.File("files/big.bin")) << std::string((std::size_t{1} << 20) + 1, 'x');
  const std::string files = "file://" + dir.File("files").string();
  const std::string outside = "file://" + dir.File("private.txt").string();
  CurlFetcher::Options rooted;
  rooted.file_roots = {dir.File("files")};
  rooted.max_bytes = std::size_t{1} << 20;
  const struct {
    const char* name;
    CurlFetcher::Options options;
    std::string url;
    const char* data;  // nullptr: refused
    base::StatusCode code;
    // A part of the expected message. Rows whose message ends in ": " leave the rest open, because
    // it comes from the library below and may differ between systems.
    std::string message;
  } cases[] = {
      {"a file of a root", rooted, files + "/sheet.pdf", "%PDF sheet", base::StatusCode::kOk, ""},
      {"file:// not enabled",
       {},
       files + "/sheet.pdf",
       nullptr,
       base::StatusCode::kInvalidArgument,
       "the attachment " + files +
           "/sheet.pdf is refused: file:// attachments are not enabled (start the service with "
           "--file-root)"},
      // libcurl itself may refuse the host before the fetcher names it.
      {"another host", rooted, "file://files.example.com" + dir.File("files/sheet.pdf").string(),
       nullptr, base::StatusCode::kInvalidArgument,
       "the attachment file://files.example.com" + dir.File("files/sheet.pdf").string() +
           " is refused: "},
      {"outside the roots", rooted, outside, nullptr, base::StatusCode::kInvalidArgument,
       "the attachment " + outside +
           " is refused: the file is outside the allowed folders (--file-root)"},
      {"no such file", rooted, files + "/missing.pdf", nullptr, base::StatusCode::kNotFound,
       "the attachment " + files + "/missing.pdf cannot be fetched: no such file"},
      {"too large", rooted, files + "/big.bin", nullptr, base::StatusCode::kInvalidArgument,
       "the attachment " + files + "/big.bin cannot be fetched: it is larger than 1 MiB"},
      {"no server", rooted, "http://127.0.0.1:1/a.pdf", nullptr, base::StatusCode::kTransport,
       "the attachment http://127.0.0.1:1/a.pdf cannot be fetched: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fetcher for each row, since the options differ: the row with default options has no
    // root at all and must refuse the same file that the first row gets.
    CurlFetcher fetcher(c.options);
    const auto data = fetcher.Fetch({c.url, "", "", ""});
    // A null data pointer marks a row that must fail. For such a row the status code has to match
    // exactly and the message in part.
    if (c.data != nullptr) {
      ASSERT_TRUE(data) << data.status().message();
      EXPECT_EQ(*data, c.data);
    } else {
      ASSERT_FALSE(data);
      EXPECT_EQ(data.status().code(), c.code);
      EXPECT_THAT(data.status().message(), HasSubstr(c.message));
    }
  }
}

}  // namespace
}  // namespace tarvo::mailer
