// One routing subbasin's block of the "[routing_model]" section of the
// storage content file: the code line, per channel member the queues of
// every tracer, the sub-channel stores (outflows, flood-plain share and the
// last queued position) and the river-table entry, per inflow its queues and
// its channel's stores, then the reservoirs' contents. Every value is written
// with 17 significant digits, so that a run continued from the file goes on
// as the run that wrote it; lines carry their values first, then a label.
#include <cmath>
#include <cstdio>
#include <string>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/statebounds.h"
#include "app/statesection.h"
#include "routing/routingclass.h"
#include "unsatzon/rivertable.h"

namespace {

constexpr int kValuesPerLine = 10;

// What a value of the section is and the bounds it keeps.
struct Bounds {
  const char* what;
  double lowest;
  const char* lowestName;
  double highest;
  const char* highestName;
};

constexpr const char* kNoNegativeWater = "a store holds no negative water";

// The water of a channel's queue and stores (mm per step over the channel's
// area): from 0 to the depth of the largest discharge a river can carry.
Bounds ChannelWater(double mostDepth) {
  return {"store", 0.0, kNoNegativeWater, mostDepth, statebounds::kMostDischargeName};
}

// Values of a block, read in order; every header and label line read is one
// position further.
class blockreader {
 public:
  blockreader(std::FILE* file, diagstream* diag, const std::string& fileName)
      : file_(file), diag_(diag), fileName_(fileName) {}
  int position = 1;

  int Int(const char* what) {
    int v = 0;
    if (std::fscanf(file_, "%d", &v) != 1) Fail(what);
    return v;
  }
  double Double() {
    double v = 0;
    if (std::fscanf(file_, "%lf", &v) != 1) Fail(nullptr);
    if (!std::isfinite(v))
      statesection::NotFinite(*diag_, fileName_, "[routing_model]", "position " + std::to_string(position));
    return v;
  }
  void Doubles(double* target, int n) {
    for (int k = 0; k < n; ++k) target[k] = Double();
  }
  // Values read that must lie in lowest..highest: a state changed between
  // two runs keeps what a channel or a reservoir can hold.
  void CheckWithin(const double* values, int n, const std::string& where, const Bounds& b) {
    for (int k = 0; k < n; ++k)
      statesection::CheckWithin(*diag_, fileName_, "[routing_model]",
                                "position " + std::to_string(position) + " (" + where +
                                    (n > 1 ? ", value " + std::to_string(k + 1) : std::string()) + ")",
                                b.what, values[k], b.lowest, b.lowestName, b.highest, b.highestName);
  }
  // An int that may stand before the label; false (nothing read) when the
  // label or the line's end comes first. A word there that is no whole
  // number ends the run, naming what.
  bool OptionalInt(int& v, const char* what) {
    int c;
    while ((c = std::getc(file_)) == ' ' || c == '\t') {
    }
    if (c == EOF) return false;
    std::ungetc(c, file_);
    if (c == '(' || c == '\n' || c == '\r') return false;
    std::string word;
    while ((c = std::getc(file_)) != EOF && c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '(')
      word += static_cast<char>(c);
    if (c != EOF) std::ungetc(c, file_);
    if (!statesection::ParseWholeNumber(word, v))
      statesection::NotACount(*diag_, fileName_, "[routing_model]",
                              "position " + std::to_string(position) + " (" + what + ")", word);
    return true;
  }
  void SkipLine() {
    int c;
    while ((c = std::getc(file_)) != EOF && c != '\n') {
    }
  }
  // A header or label line whose int must equal expected.
  void Expect(int read, int expected, const char* what) {
    if (read != expected) Fail(what);
  }
  [[noreturn]] void Fail(const char* what) {
    if (what)
      *diag_ << "FATAL: error reading " << what << " in file " << fileName_ << " (position " << position << ")"
             << "[end-entry]";
    else
      *diag_ << "FATAL: error reading a value after position " << position << " in file " << fileName_
             << " (the file ends or holds no number there)" << "[end-entry]";
    throw kStorageContentMismatch;
  }

 private:
  std::FILE* file_;
  diagstream* diag_;
  const std::string& fileName_;
};

void WriteValues(std::FILE* f, const double* values, int n) {
  for (int p = 1; p <= n; ++p) {
    std::fprintf(f, "%.17g ", values[p]);
    if (p % kValuesPerLine == 0) std::fputc('\n', f);
  }
}

}  // namespace

void routingclass::WriteSubChannels(std::FILE* f, int i) const {
  const routing::wqtable& w = wqtab[i];
  for (int j = 1; j <= static_cast<int>(w.nSubChannels); ++j) {
    for (int k = 1; k <= subIntervals; ++k) std::fprintf(f, "%.17g ", w.Qaus[j][k]);
    std::fprintf(f, " (wqtab[local tributary %d].Qaus[subchannel %d][1..%d])\n", i, j, subIntervals);
    std::fprintf(f, "%.17g %d (wqtab[local tributary %d].qvzuq[subchannel %d])\n", w.qvzuq[j], w.fillPos[j], i, j);
  }
}

void routingclass::WriteStorageContent(std::FILE* f) {
  std::fprintf(f, "%d (routing subbasin with tributaries", tgCode);
  for (int i = 1; i <= nOL; ++i) std::fprintf(f, " %d", channelCode[i]);
  std::fputc('\n', f);
  for (int i = 1; i <= nOL + nTrib; ++i) {
    const int n = subIntervals + wqtab[i].nElements;
    ForEachSubbasinOf(i, [&](int e) {
      for (int t = 0; t <= nTracers; ++t) {
        std::fprintf(f, "%d %d (tracer/flow index and tributary subbasin)\n", t, e);
        WriteValues(f, (*cascade)[t][e], n);
        std::fputc('\n', f);
      }
      WriteSubChannels(f, i);
      if (!riverflow_table) return;
      const rivertableentry& entry = riverflow_table[e];
      for (int t = 0; t <= nTracers; ++t) std::fprintf(f, "%.17g ", entry.flow_mm[t]);
      std::fprintf(f, "(riverflow_table[%d].flow_mm[%d])\n", e, nTracers + 1);
      std::fprintf(f, "%.17g %.17g (riverflow_table[%d].flowm3s/speed\n", entry.flowm3s, entry.speed, e);
    });
  }
  for (int k = 1; k <= nZL; ++k) {
    const int i = nOL + nTrib + k;
    const int e = nSubbasins + zlCode[k];
    const int n = subIntervals + wqtab[i].nElements;
    for (int t = 0; t <= nTracers; ++t) {
      std::fprintf(f, "%d %d (tracer/flow index and external inflow)\n", t, e);
      WriteValues(f, (*cascade)[t][e], n);
    }
    std::fputc('\n', f);
    WriteSubChannels(f, i);
  }
  std::fprintf(f, "%d (number of reservoirs)\n", nSP);
  for (int m = 1; m <= nSP; ++m) {
    for (int t = 0; t <= nTracers; ++t) std::fprintf(f, "%.17g ", reservoirs[m].storage[static_cast<std::size_t>(t)]);
    std::fprintf(f, " (reservoir %d)\n", m);
  }
  std::fputs("\n\n", f);
}

void routingclass::ReadStorageContent(std::FILE* f, const std::string& fileName) {
  blockreader in(f, diag, fileName);
  in.Expect(in.Int("subbasin code"), tgCode, "subbasin code");
  in.SkipLine();
  const auto water = [&](int i) { return ChannelWater(RateToDepth(statebounds::kMostDischarge, channelArea[i], dt)); };
  const auto where = [&](const char* what, int i, int j) {
    return "wqtab[local tributary " + std::to_string(i) + "]." + what + "[subchannel " + std::to_string(j) + "]";
  };
  const auto readSubChannels = [&](int i) {
    routing::wqtable& w = wqtab[i];
    for (int j = 1; j <= static_cast<int>(w.nSubChannels); ++j) {
      ++in.position;
      in.Doubles(&w.Qaus[j][1], subIntervals);
      in.CheckWithin(&w.Qaus[j][1], subIntervals, where("Qaus", i, j), water(i));
      in.SkipLine();
      ++in.position;
      w.qvzuq[j] = in.Double();
      // The flood-plain share of the last step's input.
      in.CheckWithin(&w.qvzuq[j], 1, where("qvzuq", i, j),
                     {"share", 0.0, "no share is negative", 1.0, "a share is at most the whole"});
      // The last queued position follows in files that hold it; it must lie in the sub-channel's region.
      int fill = 0;
      if (in.OptionalInt(fill, "the last queued position")) {
        const int base = (j - 1) * (subIntervals + w.maxDelta);
        if (fill < base + subIntervals || fill > base + subIntervals + w.maxDelta) in.Fail("the last queued position");
        w.fillPos[j] = fill;
      }
      in.SkipLine();
    }
  };
  const auto readQueues = [&](int i, int e, int n) {
    for (int t = 0; t <= nTracers; ++t) {
      ++in.position;
      in.Expect(in.Int("tracer code"), t, "tracer code");
      in.Expect(in.Int("tributary index"), e, "tributary index");
      in.SkipLine();
      in.Doubles(&(*cascade)[t][e][1], n);
      if (t == 0)
        in.CheckWithin(&(*cascade)[t][e][1], n, "the flow-time queue of tributary subbasin " + std::to_string(e),
                       water(i));
    }
  };
  for (int i = 1; i <= nOL + nTrib; ++i) {
    const int n = subIntervals + wqtab[i].nElements;
    ForEachSubbasinOf(i, [&](int e) {
      readQueues(i, e, n);
      readSubChannels(i);
      if (!riverflow_table) return;
      rivertableentry& entry = riverflow_table[e];
      ++in.position;
      in.Doubles(entry.flow_mm.data(), nTracers + 1);
      in.CheckWithin(entry.flow_mm.data(), 1, "riverflow_table[" + std::to_string(e) + "].flow_mm", water(i));
      in.SkipLine();
      ++in.position;
      entry.flowm3s = in.Double();
      in.CheckWithin(&entry.flowm3s, 1, "riverflow_table[" + std::to_string(e) + "].flowm3s",
                     {"discharge", 0.0, "no discharge is negative", statebounds::kMostDischarge,
                      statebounds::kMostDischargeName});
      entry.speed = in.Double();
      in.SkipLine();
    });
  }
  for (int k = 1; k <= nZL; ++k) {
    const int i = nOL + nTrib + k;
    readQueues(i, nSubbasins + zlCode[k], subIntervals + wqtab[i].nElements);
    readSubChannels(i);
  }
  ++in.position;
  in.Expect(in.Int("reservoir code"), nSP, "reservoir code");
  in.SkipLine();
  for (int m = 1; m <= nSP; ++m) {
    ++in.position;
    in.Doubles(reservoirs[m].storage.data(), nTracers + 1);
    in.CheckWithin(reservoirs[m].storage.data(), 1, "the volume of reservoir " + std::to_string(m) + ", m3",
                   {"store", 0.0, kNoNegativeWater, statebounds::kMostVolume, statebounds::kMostVolumeName});
    in.SkipLine();
    // A lake's cells hold the level of the content read, which its first
    // step takes from them (the set-up gave them the level of the start
    // volume or of the cells' ponding read).
    reservoirs[m].WriteLevelToCells(reservoirs[m].storage[0]);
  }
}
