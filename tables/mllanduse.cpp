// Reader of [multilayer_landuse] and of its blocks.
#include "tables/mllanduse.h"

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "config/defltuzr.h"
#include "tables/blockparse.h"

namespace {

// Reads the section into a table whose element 0 carries the announced count and whose elements
// 1..count are the types. ReadMultilayerLanduse takes one entry at a time from the control file,
// completes a block that runs over several lines and hands its text to ParseBlock, which gets the
// layer list through ReadLayerCodes. Unreadable input ends in a diagnostic and a throw, and the
// member table is filled only after the last entry has passed.
constexpr const char* kLayersKey = "Landuse_Layers";

[[noreturn]] void RejectBlock(diagstream* diag, int code, const std::string& text) {
  *diag << "FATAL: multilayer_landuse_table code " << code << ": some parameters could not be read\n" << text
        << "[end-entry]";
  throw kMultilayerEntryRejected;
}

// The real of an optional key: absent keeps value; false when it is present but unreadable.
bool ReadOptionalReal(const blockparse::KeyBlock& block, const char* key, double& value) {
  const auto text = block.Find(key);
  return !text || blockparse::ParseReal(*text, value);
}

}  // namespace

bool multilayerlanduseentry::ReadLayerCodes(const std::string& blockText, const std::string& key,
                                            std::vector<int>& codes, int& count) {
  const blockparse::KeyBlock block(blockText);
  const auto text = block.Find(key);
  std::vector<int> values;
  // The outputs are untouched until the whole list has parsed, so a failed call leaves the
  // caller's values alone.
  if (!text || blockparse::ParseIntList(*text, values) != blockparse::ListStatus::Ok) return false;
  count = static_cast<int>(values.size());
  // The count goes in front: "5, 7, 9" gives codes {3, 5, 7, 9} and count 3, so layer l stands at
  // index l.
  codes.assign(1, count);
  codes.insert(codes.end(), values.begin(), values.end());
  return true;
}

void multilayerlanduseentry::ParseBlock(diagstream* diag, const std::string& blockText) {
  if (blockText.find(kLayersKey) == std::string::npos) {
    *diag << "FATAL: multiple landuse table: parameter Landuse_Layers not found " << blockText << "[end-entry]";
    throw kMultilayerLayersKeyMissing;
  }
  const blockparse::KeyBlock block(blockText);
  // Here code is still the position given to the constructor, so a bad head is reported under that
  // number and later errors under the block's own code.
  if (!block.HeadValid()) RejectBlock(diag, code, blockText);
  code = block.Code();
  name = block.Name();
  std::vector<int> layers;
  int count = 0;
  if (!ReadLayerCodes(blockText, kLayersKey, layers, count)) RejectBlock(diag, code, blockText);
  double extinction = 0.3, scale = 10;
  if (!ReadOptionalReal(block, "k_extinct", extinction) || !ReadOptionalReal(block, "LAI_scale", scale))
    RejectBlock(diag, code, blockText);
  // Fields are assigned only once both the list and the reals have parsed. The copy must precede
  // the move, which gives up the contents of layers.
  Landuse_Layers = layers;
  LanduseLayerCodes = std::move(layers);
  LayerCount = count;
  k_extinct = extinction;
  LAI_scale = scale;
}

void defaultini::ReadMultilayerLanduse(int /*modelMode*/) {
  // Clearing first means that a missing section, a zero count or a throw leaves the table empty,
  // without even element 0.
  multilayerLanduse.clear();
  if (!FindSection("[multilayer_landuse]", false)) return;
  std::FILE* file = controlFile;
  int count = 0;
  if (!blockparse::ReadCount(file, count)) {
    *diag << "FATAL: [multilayer_landuse]: the number of multilayer land-use types could not be read"
          << "[end-entry]";
    throw kControlFileError;
  }
  if (count == 0) {
    *diag << "WARNING: [multilayer_landuse] lists no multilayer land-use type; using single-layer land use"
          << "[end-entry]";
    return;
  }
  // The table grows by the entries read: a count beyond them allocates nothing.
  std::vector<multilayerlanduseentry> table;
  table.emplace_back(count);
  std::string text;
  blockparse::ReportingMemory(diag, "[multilayer_landuse]", [&] {
    for (int i = 1; i <= count; ++i) {
      // This reference is good for the current pass only, since the next emplace_back may move the
      // elements.
      multilayerlanduseentry& entry = table.emplace_back(i);
      // With 3 types announced and the file ending after 2, pass i = 3 reports "3 types announced,
      // 2 found".
      if (!blockparse::ReadLine(file, text))
        RejectBlock(diag, entry.code, "(end of file: " + std::to_string(count) + " types announced, " +
                                          std::to_string(i - 1) + " found)");
      // A line that opens a block is read as one even when its layer list
      // stands on a later line of the block.
      if (text.find(kLayersKey) != std::string::npos || text.find('{') != std::string::npos) {
        if (!blockparse::CompleteBlock(file, text))
          RejectBlock(diag, entry.code, text + "\n(no \"}\" before the end of file)");
        entry.ParseBlock(diag, text);
      }
      // Type 1 has no predecessor, as element 0 is not a type. Comparing neighbours is enough to
      // make all counts equal. An entry without a block keeps LayerCount 1 and so fits only beside
      // one-layer types.
      if (i > 1) {
        const multilayerlanduseentry& before = table[static_cast<std::size_t>(i - 1)];
        if (entry.LayerCount != before.LayerCount) {
          *diag << "FATAL: \nThe numbers of landuse layers has to be equal for all multilayer-landuse types\n"
                << "(here: multilayer-landuse type " << entry.code << ": " << entry.LayerCount
                << " layers, but multilayer-landuse type " << before.code << ": " << before.LayerCount
                << " layers)\n\n" << "[end-entry]";
          throw kMultilayerLayerCountMismatch;
        }
      }
    }
  });
  multilayerLanduse = std::move(table);
}
