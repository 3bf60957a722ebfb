// Where a workbook's temporary parts go: the choice among memory folders by
// what the folders offer and by the bound of a report's parts, and that the
// bound covers what libxlsxwriter really keeps for answers that inflate and
// expand the most (the parts read back with Debian's python3 zipfile).
#include "parts_folder.h"

#include "codec/payload.h"
#include "report_model.h"
#include "rowset_stream.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xlsx_reader.h"
#include "xlsx_report.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace tarvo::addin {
namespace {

// Folders as a test describes them; any other folder does not exist.
class FakeProbe final : public FolderProbe {
 public:
  std::map<std::string, FolderFacts> folders;
  std::optional<FolderFacts> Inspect(const std::string& folder) const override {
    const auto it = folders.find(folder);
    if (it == folders.end()) return std::nullopt;
    return it->second;
  }
};

constexpr std::uint64_t kGiB = 1ull << 30;

TEST(PartsFolderTest, TheFirstUsableMemoryFolderWithRoomIsChosen) {
  const FolderFacts tmpfs{true, true, 8 * kGiB};
  const FolderFacts disk{false, true, 100 * kGiB};
  const FolderFacts read_only_tmpfs{true, false, 8 * kGiB};
  const FolderFacts small_tmpfs{true, true, 2 << 20};  // 2 MiB free
  const struct {
    const char* name;
    std::map<std::string, FolderFacts> folders;  // of /run/user/7 and /dev/shm
    std::uint64_t bound;
    std::optional<std::string> expected;  // nullopt: TMPDIR
  } cases[] = {
      {"runtime folder on tmpfs",
       {{"/run/user/7", tmpfs}, {"/dev/shm", tmpfs}},
       1 << 20,
       "/run/user/7"},
      {"no runtime folder", {{"/dev/shm", tmpfs}}, 1 << 20, "/dev/shm"},
      {"runtime folder on a disk",
       {{"/run/user/7", disk}, {"/dev/shm", tmpfs}},
       1 << 20,
       "/dev/shm"},
      {"runtime folder not writable",
       {{"/run/user/7", read_only_tmpfs}, {"/dev/shm", tmpfs}},
       1 << 20,
       "/dev/shm"},
      {"no memory folder at all",
       {{"/run/user/7", disk}, {"/dev/shm", disk}},
       1 << 20,
       std::nullopt},
      {"none writable",
       {{"/run/user/7", read_only_tmpfs}, {"/dev/shm", read_only_tmpfs}},
       1 << 20,
       std::nullopt},
      {"neither folder exists", {}, 1 << 20, std::nullopt},
      {"a bound of half the free space fits", {{"/dev/shm", small_tmpfs}}, 1 << 20, "/dev/shm"},
      {"a bound of more than half does not",
       {{"/run/user/7", small_tmpfs}, {"/dev/shm", tmpfs}},
       (1 << 20) + 1,
       "/dev/shm"},
      {"a bound at the most in memory", {{"/dev/shm", tmpfs}}, kMostPartsInMemory, "/dev/shm"},
      {"a large report",
       {{"/run/user/7", tmpfs}, {"/dev/shm", tmpfs}},
       kMostPartsInMemory + 1,
       std::nullopt},
  };
  for (const auto& c : cases) {
    FakeProbe probe;
    probe.folders = c.folders;
    PartsFolderPolicy policy;
    policy.candidates = {"/run/user/7", "/dev/shm"};
    policy.probe = &probe;
    EXPECT_EQ(ChoosePartsFolder(c.bound, policy), c.expected) << c.name;
  }
}

TEST(PartsFolderTest, TheSystemProbeTellsMemoryFromDisk) {
  const auto shm = SystemFolderProbe().Inspect("/dev/shm");
  ASSERT_TRUE(shm);
  EXPECT_TRUE(shm->in_memory);
  EXPECT_GT(shm->free_bytes, 0u);
  const auto proc = SystemFolderProbe().Inspect("/proc");
  ASSERT_TRUE(proc);
  EXPECT_FALSE(proc->in_memory);
  testing::TempDir dir("parts-probe");
  EXPECT_FALSE(SystemFolderProbe().Inspect((dir.path() / "none").string()));
}

TEST(PartsFolderTest, ReportsChooseByTheirAnswersSize) {
  const ReportModel model = *ParseReportModel(
      "<report><title>T</title><query>q</query><columns>"
      "<column name=\"A\"/><column name=\"N\" type=\"number\"/><column name=\"D\" type=\"date\"/>"
      "</columns></report>");
  std::string xml = "<rowset>";
  for (int r = 1; r <= 100; ++r) {
    xml += "<row><A>Item number " + std::to_string(r) + "</A><N>" + std::to_string(r * 12.5) +
           "</N><D>2026-10-08</D></row>";
  }
  const std::string hundred_rows = codec::EncodeRowSetPayload(xml + "</rowset>");
  FakeProbe probe;
  probe.folders["/dev/shm"] = {true, true, 8 * kGiB};
  PartsFolderPolicy policy;
  policy.candidates = {"/dev/shm"};
  policy.probe = &probe;
  EXPECT_EQ(ChoosePartsFolder(WorkbookPartsBound(hundred_rows.size(), model, 60), policy),
            "/dev/shm");
  // 1,000,000 rows of 10 columns are about 46.5 MB of Base64 text.
  EXPECT_EQ(ChoosePartsFolder(WorkbookPartsBound(46'500'000, model, 60), policy), std::nullopt);
  EXPECT_EQ(WorkbookPartsBound(UINT64_MAX / 2, model, 60), UINT64_MAX);
}

// The worksheet's part and every other part, as the workbook holds them.
struct PartSizes {
  std::uint64_t sheet = 0, all = 0;
};
PartSizes ReadPartSizes(const std::string& path) {
  PartSizes sizes;
  for (const std::string& line :
       testing::CommandLines(std::string("'") + TARVO_TEST_PYTHON + "' '" + XLSX_PARTS_SCRIPT +
                             "' '" + path + "' 2>&1")) {
    std::istringstream fields(line);
    std::string name;
    std::uint64_t size = 0;
    fields >> name >> size;
    sizes.all += size;
    if (name == "xl/worksheets/sheet1.xml") sizes.sheet = size;
  }
  return sizes;
}

TEST(PartsFolderTest, TheBoundCoversAnswersThatExpandTheMost) {
  // Answers that deflate well and whose cells take much more XML than the
  // row set's elements: one-letter names, one-character values, a leading
  // space (kept with xml:space), a control character, numbers and dates
  // written longer than they were sent, one element in several columns.
  const struct {
    const char* name;
    const char* columns;
    std::string row;
  } cases[] = {
      {"short text", "<column name=\"A\"/>", "<row><A> x</A></row>"},
      {"control character", "<column name=\"A\"/>", "<row><A>&#1;</A></row>"},
      {"one element in three columns",
       "<column name=\"A\"/><column name=\"A\" header=\"B\"/><column name=\"A\" header=\"C\"/>",
       "<row><A>x</A></row>"},
      {"numbers", "<column name=\"N\" type=\"number\"/>", "<row><N>1e-300</N></row>"},
      {"dates", "<column name=\"D\" type=\"date\"/>",
       "<row><D>2026-10-08 07:30:00.123456789</D></row>"},
  };
  testing::TempDir dir("parts-bound");
  for (const auto& c : cases) {
    const ReportModel model =
        *ParseReportModel(std::string("<report><title>T</title><query>q</query><columns>") +
                          c.columns + "</columns></report>");
    std::string xml = "<rowset>";
    for (int r = 0; r < 20000; ++r) xml += c.row;
    const std::string payload = codec::EncodeRowSetPayload(xml + "</rowset>");
    auto source = codec::StringPayload(payload);
    std::vector<std::string> names;
    for (const ColumnSpec& column : model.columns) names.push_back(column.name);
    RowSetStream rows(*source, names);
    ASSERT_TRUE(rows.Open()) << c.name;
    const std::string path = (dir.path() / "bound.xlsx").string();
    const auto written = WriteXlsxReport(path, model, "subtitle", rows);
    ASSERT_TRUE(written) << c.name << ": " << written.status().message();
    ASSERT_EQ(*written, 20000u) << c.name;
    const PartSizes sizes = ReadPartSizes(path);
    ASSERT_GT(sizes.sheet, 20000u * 20) << c.name;
    // The rows' file and the worksheet's part exist at once, then the others.
    EXPECT_LE(sizes.sheet + sizes.all, WorkbookPartsBound(payload.size(), model, 8))
        << c.name << ": " << payload.size() << " characters of answer";
  }
}

}  // namespace
}  // namespace tarvo::addin
