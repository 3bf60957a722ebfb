#include "parts_folder.h"

#include <cstdlib>
#include <linux/magic.h>
#include <map>
#include <sys/statfs.h>
#include <unistd.h>

namespace tarvo::addin {
namespace {

// The answer inflates to at most this many bytes per Base64-decoded byte
// (plus 12): the decoder stops any stream that would pass it.
constexpr std::uint64_t kMostInflation = 1010;
// A cell of the worksheet takes at most this many bytes of XML per byte of
// the row-set element it comes from (UTF-16LE). The worst case is a one-letter
// column holding one character: `<A>x</A>` is 16 bytes, its cell with the
// longest reference and `xml:space="preserve"` about 80.
constexpr std::uint64_t kCellExpansion = 6;
// A header, title or subtitle byte in the worksheet's XML (escaped UTF-8).
constexpr std::uint64_t kTextExpansion = 6;
// The column definition and the header cell's markup, per column.
constexpr std::uint64_t kColumnMarkup = 256;
// The other parts (styles, theme, workbook, relations, properties) and the
// worksheet's fixed markup, with room to spare.
constexpr std::uint64_t kFixedParts = 64 << 10;

class SystemProbe final : public FolderProbe {
 public:
  std::optional<FolderFacts> Inspect(const std::string& folder) const override {
    struct statfs fs {};
    if (::statfs(folder.c_str(), &fs) != 0) return std::nullopt;
    FolderFacts facts;
    facts.in_memory = fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC;
    facts.writable = ::access(folder.c_str(), W_OK | X_OK) == 0;
    // ramfs reports no size at all: it grows with what it holds.
    facts.free_bytes = fs.f_type == RAMFS_MAGIC && fs.f_blocks == 0
                           ? UINT64_MAX
                           : static_cast<std::uint64_t>(fs.f_bavail) * fs.f_bsize;
    return facts;
  }
};

// a * b + c, or UINT64_MAX when that does not fit.
std::uint64_t MulAdd(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  std::uint64_t product = 0, sum = 0;
  if (__builtin_mul_overflow(a, b, &product) || __builtin_add_overflow(product, c, &sum)) {
    return UINT64_MAX;
  }
  return sum;
}

}  // namespace

const FolderProbe& SystemFolderProbe() {
  static const SystemProbe probe;
  return probe;
}

PartsFolderPolicy DefaultPartsFolderPolicy() {
  PartsFolderPolicy policy;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    policy.candidates.emplace_back(runtime);
  }
  policy.candidates.emplace_back("/dev/shm");
  return policy;
}

std::uint64_t WorkbookPartsBound(std::uint64_t payload_chars, const ReportModel& model,
                                 std::uint64_t subtitle_bytes) {
  // Every model column that names a row-set element gets a cell of its own,
  // so an element named m times is written m times.
  std::map<std::string, std::uint64_t> uses;
  std::uint64_t most_uses = 1;
  std::uint64_t text_bytes = model.title.size() + subtitle_bytes;
  for (const ColumnSpec& column : model.columns) {
    most_uses = std::max(most_uses, ++uses[column.name]);
    text_bytes += column.header.size();
  }
  const std::uint64_t decoded = payload_chars / 4 * 3 + 3;
  const std::uint64_t inflated = MulAdd(decoded, kMostInflation, 12);
  const std::uint64_t rows_xml = MulAdd(inflated, kCellExpansion * most_uses, 0);
  const std::uint64_t head_xml =
      MulAdd(text_bytes, kTextExpansion, MulAdd(model.columns.size(), kColumnMarkup, 0));
  // The worksheet's rows are kept in one file while they are written, then
  // copied with the rest of the worksheet into its part: both exist at once.
  const std::uint64_t sheet = MulAdd(rows_xml, 1, head_xml);
  return MulAdd(sheet, 2, kFixedParts);
}

std::optional<std::string> ChoosePartsFolder(std::uint64_t parts_bound,
                                             const PartsFolderPolicy& policy) {
  if (parts_bound > policy.most_in_memory) return std::nullopt;
  for (const std::string& folder : policy.candidates) {
    const auto facts = policy.probe->Inspect(folder);
    if (facts && facts->in_memory && facts->writable && parts_bound <= facts->free_bytes / 2) {
      return folder;
    }
  }
  return std::nullopt;
}

}  // namespace tarvo::addin
