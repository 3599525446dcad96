/*
 * Parses a statistics line, builds the zonal statistic over private copies of the owner's zone
 * records, and tears both down. Read comes before Open, which passes the stored file name and code
 * to the statistic. The statistic is given the address of zoneArray, so this object must not move
 * while it is open.
 */
#include "surface/modelstat.h"

#include <charconv>
#include <system_error>

#include "app/modelobj.h"

void ModelStatistic::Read(modelobject& owner, std::FILE* file, const std::string& label) {
  std::string rest;
  owner.ReadValue(file, "%s", &this->file, label, rest);
  const std::size_t at = rest.find_first_not_of(" \t");
  const std::string word =
      at == std::string::npos ? std::string() : rest.substr(at, rest.find_first_of(" \t\r\n", at) - at);
  const char* first = word.data();
  const char* last = first + word.size();
  // std::from_chars takes no leading plus, so "+2001" is read from its first digit.
  if (first != last && *first == '+') ++first;
  int value = 0;
  const auto [end, ec] = std::from_chars(first, last, value);
  if (ec == std::errc::result_out_of_range) owner.RefuseOutOfRange<int>(label + owner.name, word);
  // Refuses trailing characters as in "2001x", a missing word and a lone "+".
  if (ec != std::errc() || end != last || first == last) owner.ControlFileError(label, owner.name);
  code = value;
}

void ModelStatistic::Open(modelobject& owner, stattableentry* statTable, int statTableCount, int precision,
                          const std::string& title, const std::string& label) {
  const ZoneTable& source = owner.zoneTable;
  zones.assign(static_cast<std::size_t>(source.zoneCount) + 1, zonerecord{});
  // Only these three fields are copied; the others keep their defaults, as do all records when the
  // owner has no zones.
  for (int i = 0; i <= source.zoneCount && source.zones; ++i) {
    zonerecord& z = zones[static_cast<std::size_t>(i)];
    z.code = source.zones[i].code;
    z.share = source.zones[i].share;
    z.weightSum = source.zones[i].weightSum;
  }
  zoneArray = zones.data();
  int error = 0;
  table = std::make_unique<zonalstatistic>(&error, owner.diag, statTable, statTableCount, owner.cellAreaWeights,
                                           owner.domain.nrows, owner.domain.ncols, &zoneArray, source.zoneCount, code,
                                           precision,
                                           file, owner.defaultOutputDirectory, owner.outputListCount,
                                           owner.outputList);
  if (error != 0) throw error;
  table->SetExchange(&owner);
  table->WriteHeader(title, label, statTable, statTableCount);
}

void ModelStatistic::Close() {
  if (table) {
    table->Release();
    table.reset();
  }
  // Swapping with a temporary frees the memory, which clear() would keep; the statistic goes first
  // because it refers to these records.
  std::vector<zonerecord>().swap(zones);
  zoneArray = nullptr;
}
