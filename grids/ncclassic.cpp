#include "grids/ncclassic.h"

#include <algorithm>
#include <array>
#include <limits>
#include <vector>

namespace ncclassic {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kDimensionTag = 0x0A, kVariableTag = 0x0B, kAttributeTag = 0x0C;

std::uint64_t Add(std::uint64_t a, std::uint64_t b) { return a > kMax - b ? kMax : a + b; }
std::uint64_t Multiply(std::uint64_t a, std::uint64_t b) { return b != 0 && a > kMax / b ? kMax : a * b; }
std::uint64_t Padded(std::uint64_t n) { return n % 4 == 0 ? n : Add(n, 4 - n % 4); }

// Bytes of one value of an external type; 0 for no type.
std::uint64_t TypeSize(std::uint64_t type) {
  constexpr std::array<std::uint64_t, 12> kSizes = {0, 1, 1, 2, 4, 4, 8, 1, 2, 4, 8, 8};
  return type < kSizes.size() ? kSizes[type] : 0;
}

// Big-endian fields of the header; every failure (the end of the file, a
// count beyond what the file can hold) leaves ok false.
class HeaderReader {
 public:
  HeaderReader(std::FILE* file, std::uint64_t fileSize, int version)
      : file_(file), fileSize_(fileSize), countBytes_(version == 5 ? 8 : 4), offsetBytes_(version == 1 ? 4 : 8) {}

  bool ok = true;

  std::uint64_t Field(int bytes) {
    std::array<unsigned char, 8> b{};
    if (!ok || std::fread(b.data(), 1, static_cast<std::size_t>(bytes), file_) != static_cast<std::size_t>(bytes)) {
      ok = false;
      return 0;
    }
    std::uint64_t v = 0;
    for (int k = 0; k < bytes; ++k) v = v << 8 | b[static_cast<std::size_t>(k)];
    return v;
  }
  std::uint64_t Tag() { return Field(4); }
  std::uint64_t Count() { return Field(countBytes_); }
  std::uint64_t Offset() { return Field(offsetBytes_); }
  bool IsStreaming(std::uint64_t numrecs) const { return numrecs == (countBytes_ == 8 ? kMax : 0xFFFFFFFFu); }

  // A count of items of at least four bytes each: more than the file holds is a broken header.
  std::uint64_t ItemCount() {
    const std::uint64_t n = Count();
    if (n > fileSize_ / 4) ok = false;
    return ok ? n : 0;
  }

  void Skip(std::uint64_t bytes) {
    if (!ok || bytes > fileSize_ || std::fseek(file_, static_cast<long>(bytes), SEEK_CUR) != 0) ok = false;
  }
  void SkipName() { Skip(Padded(Count())); }

  // A list: its tag (0 for an absent list, which counts 0 items) and its count.
  std::uint64_t ListCount(std::uint32_t tag) {
    const std::uint64_t found = Tag();
    const std::uint64_t n = ItemCount();
    if (found != tag && !(found == 0 && n == 0)) ok = false;
    return ok ? n : 0;
  }

  void SkipAttributes() {
    for (std::uint64_t n = ListCount(kAttributeTag); ok && n > 0; --n) {
      SkipName();
      const std::uint64_t size = TypeSize(Tag());
      if (size == 0) ok = false;
      Skip(Padded(Multiply(Count(), size)));
    }
  }

 private:
  std::FILE* file_;
  std::uint64_t fileSize_;
  int countBytes_, offsetBytes_;
};

struct RecordVariable {
  std::uint64_t begin, bytes;
};

}  // namespace

std::optional<std::uint64_t> DeclaredSize(std::FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return std::nullopt;
  const long end = std::ftell(file);
  std::rewind(file);
  std::array<unsigned char, 4> magic{};
  if (end < 4 || std::fread(magic.data(), 1, magic.size(), file) != magic.size()) return std::nullopt;
  const int version = magic[3];
  if (magic[0] != 'C' || magic[1] != 'D' || magic[2] != 'F' || (version != 1 && version != 2 && version != 5))
    return std::nullopt;

  HeaderReader in(file, static_cast<std::uint64_t>(end), version);
  const std::uint64_t numrecs = in.Count();
  if (in.IsStreaming(numrecs)) return std::nullopt;

  std::vector<std::uint64_t> lengths;  // 0: the record dimension
  for (std::uint64_t n = in.ListCount(kDimensionTag); in.ok && n > 0; --n) {
    in.SkipName();
    lengths.push_back(in.Count());
  }
  in.SkipAttributes();

  std::uint64_t required = 0;
  std::vector<RecordVariable> records;
  for (std::uint64_t n = in.ListCount(kVariableTag); in.ok && n > 0; --n) {
    in.SkipName();
    bool record = false;
    std::uint64_t values = 1;
    const std::uint64_t dims = in.ItemCount();
    for (std::uint64_t d = 0; in.ok && d < dims; ++d) {
      const std::uint64_t id = in.Count();
      if (id >= lengths.size()) {
        in.ok = false;
        break;
      }
      if (d == 0 && lengths[id] == 0)
        record = true;
      else
        values = Multiply(values, lengths[id]);
    }
    in.SkipAttributes();
    const std::uint64_t size = TypeSize(in.Tag());
    in.Count();  // the padded size, which the shape gives as well
    const std::uint64_t begin = in.Offset();
    if (!in.ok || size == 0) return std::nullopt;
    const std::uint64_t bytes = Multiply(values, size);
    if (record)
      records.push_back({begin, bytes});
    else if (bytes > 0)
      required = std::max(required, Add(begin, bytes));
  }
  if (!in.ok) return std::nullopt;

  // A record holds each record variable's values padded to four bytes; a
  // single record variable is not padded.
  std::uint64_t recordSize = 0;
  for (const RecordVariable& r : records) recordSize = Add(recordSize, records.size() == 1 ? r.bytes : Padded(r.bytes));
  if (numrecs > 0)
    for (const RecordVariable& r : records)
      if (r.bytes > 0) required = std::max(required, Add(Add(r.begin, Multiply(numrecs - 1, recordSize)), r.bytes));
  return required;
}

}  // namespace ncclassic
