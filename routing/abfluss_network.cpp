// The head of [routing_model] and the routing descriptions behind it, read in
// two passes: the first counts the entries, the second joins each description
// into one text and parses it entry kind by entry kind (TG, OL, SUMTRIB, ZL),
// making one routing subbasin per description.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "app/diagstrm.h"
#include "app/errorcodes.h"
#include "app/units.h"
#include "routing/abfluss.h"

namespace {

// The line buffer of a description line: at most 1198 characters and the
// line feed fit into it.
constexpr std::size_t kLineLimit = 1200;

// The w-q table files number the rows with three digits.
constexpr int kTableRowLimit = 999;
using units::kSecondsPerMinute;

// A stream at its default precision prints 0.1 as "0.1", where std::to_string would give
// "0.100000", so the messages show a value much as the user wrote it. Beyond six significant
// digits it is rounded.
std::string Text(double value) {
  std::ostringstream out;
  out << value;
  return out.str();
}

// A plain substring search: the keyword also counts inside a longer word and at any column. Both
// passes recognise the start of a description this way, so they have to go on using the same test.
bool Holds(const std::string& line, const char* keyword) { return line.find(keyword) != std::string::npos; }

// An empty string counts as blank too. The line feed is in the set because the lines arrive with
// theirs still attached.
bool IsBlankLine(const std::string& line) { return line.find_first_not_of(" \t\r\n\v\f") == std::string::npos; }

// The order is that of the ten values in the text. ReadChannelValues takes the name by the index
// of the value that failed, so a change of the order there needs the same change here.
const char* const kChannelValueNames[10] = {
    "storage constant of the mean channel", "storage constant of the flood plains", "width of the mean channel",
    "width of the flood plains",            "depth of the mean channel",            "Manning coefficient of the mean channel",
    "Manning coefficient of the flood plains", "slope of the channel",              "channel length",
    "catchment area of the channel"};

}  // namespace

// ---------------------------------------------------------------- section head

bool abflussmodellklasse::NextValueLine(std::string& line) {
  // Blank lines may stand anywhere between the head lines and are passed over. At the end of the
  // file the line is emptied, because the callers set up their reader on it before they look at
  // the result, and it must not parse an older line.
  while (ReadLineWithFeed(controlFile, line))
    if (!IsBlankLine(line)) return true;
  line.clear();
  return false;
}

// The callers dereference their optional values right behind this call, so control must not come
// back from it: ControlFileError has to end in an exception.
void abflussmodellklasse::HeadValueError(const std::string& label, const std::string& line) {
  *diag << "--> In ." << "\n" << "  Next line in Tarnwell control file: " << "[end-entry]";
  *diag << line << "[end-entry]";
  modelobject::ControlFileError(label + sectionBuffer, name);
}

// Takes the head lines strictly in order: discharge range and splitting, Qstat file, observed
// file, number of descriptors, the descriptors themselves, R-square offset. Nothing in a line
// tells which one it is, so a missing line shows only when the next one does not fit. On return
// the file stands at the first routing description, and that position is kept for the second pass.
void abflussmodellklasse::ReadSectionHead() {
  std::string line;
  {
    const bool found = NextValueLine(line);
    routing::DescriptionReader r(line);
    // The initialisers of one declaration run from left to right, so the three numbers are taken
    // in the order of the line. Calls placed in the arguments of a single function would not have
    // that guarantee.
    const auto low = r.Number(), high = r.Number(), intervals = r.Number();
    const auto split = r.Integer();
    if (!found || !low || !high || !intervals || !split) {
      *diag << "FATAL: values for min/max specific discharge and/or discharge and time interval splitting   \nnot "
               "found in control file"
            << "[end-entry]";
      throw kControlFileError;
    }
    // The members are set before the ranges are checked. After a refusal they still hold the
    // refused values, which is why the checks below leave by exception.
    qMin = *low;
    qMax = *high;
    nIntervals = *intervals;
    subIntervals = *split;
  }
  // Tables of these settings would hold no numbers, and a step without
  // sub-intervals routes nothing. Both counts size arrays of every channel
  // before anything is routed, so a typo must not reach them: the table files
  // number the rows of a w-q table with three digits, and a sub-interval
  // shorter than a second resolves no travel time.
  const std::string text = line.substr(0, line.find_last_not_of(" \t\r\n") + 1);
  // Throws in every case, so each check below may count on those before it: the test of qMax
  // against qMin, for example, runs only with a qMin above 0.
  const auto refuse = [&](const std::string& what, const std::string& given) {
    *diag << "FATAL: error in control file, " << sectionBuffer << ", line 3: " << what << " (given: " << given
          << ")\n" << text << "[end-entry]";
    throw kControlFileError;
  };
  // One sub-interval a second at most: a step of 15 minutes allows 900, one of 0.5 minutes 30. A
  // step of 0.01 minutes would give floor(0.6) = 0, and the lower bound of 1 keeps such a step
  // usable undivided.
  const int subIntervalLimit = std::max(1, static_cast<int>(std::floor(timeStep * kSecondsPerMinute)));
  // Written as a negated comparison, here and in the next checks, so that a NaN is refused as
  // well; "qMin <= 0" would let it through.
  if (!(qMin > 0)) refuse("the smallest specific discharge must be above 0", Text(qMin));
  if (!(qMax > qMin)) refuse("the largest specific discharge must be above the smallest", Text(qMax));
  if (!(nIntervals >= 1)) refuse("the number of table intervals must be at least 1", Text(nIntervals));
  // The largest whole number accepted is 998: that many intervals have 999 end points, which is as
  // many rows as a table may have.
  if (!(nIntervals < kTableRowLimit))
    refuse("the number of table intervals must be below " + std::to_string(kTableRowLimit) +
               " (a w-q table holds at most " + std::to_string(kTableRowLimit) + " rows)",
           Text(nIntervals));
  if (subIntervals < 1)
    refuse("the number of sub-intervals of a time step must be at least 1", std::to_string(subIntervals));
  if (subIntervals > subIntervalLimit)
    refuse("the number of sub-intervals of a time step must be at most " + std::to_string(subIntervalLimit) +
               " (one a second of the " + Text(timeStep) + " minutes step)",
           std::to_string(subIntervals));

  {
    const bool found = NextValueLine(line);
    routing::DescriptionReader r(line);
    qstatFileName = r.Word();
    const auto code = r.Integer();
    if (!found || qstatFileName.empty() || !code) HeadValueError("name of the Qstatfiles for ", line);
    qstatCode = *code;
  }
  {
    const bool found = NextValueLine(line);
    routing::DescriptionReader r(line);
    observedFileName = r.Word();
    if (!found || observedFileName.empty()) HeadValueError("name of spec.discharge files for ", line);
  }
  {
    const bool found = NextValueLine(line);
    routing::DescriptionReader r(line);
    const auto count = r.Integer();
    // A count of 0 is valid: no descriptor line is read then, and the offset line follows
    // directly.
    if (!found || !count) HeadValueError("number column descriptors for", line);
    // The descriptor lines are counted off behind this line: a negative count
    // would take them for the offset line and the routing descriptions.
    if (*count < 0) {
      *diag << "FATAL: error in control file, " << sectionBuffer << ", line 6: the number of column descriptors "
            << "must not be below 0 (given: " << *count << ")\n" << line << "[end-entry]";
      throw kControlFileError;
    }
    nColumnDescriptors = *count;
  }
  // Needs nColumnDescriptors, and has to run before the offset is read, since the descriptor lines
  // stand between the two.
  ReadColumnDescriptors();
  {
    const bool found = NextValueLine(line);
    routing::DescriptionReader r(line);
    const auto offset = r.Integer();
    if (!found || !offset) HeadValueError("Zeitoffset fuer Beginn der R-square-Berechnung fuer ", line);
    rsquareOffset = *offset;
  }
  // The second pass starts here again, wherever blank lines stood in the head.
  descriptionsStart = std::ftell(controlFile);
}

// One descriptor a line: a subbasin code and its column of the observed file.
void abflussmodellklasse::ReadColumnDescriptors() {
  std::string line;
  for (int k = 1; k <= nColumnDescriptors; ++k) {
    const bool found = NextValueLine(line);
    routing::DescriptionReader r(line);
    // Without a line there is nothing to parse, so a file that ends too early gives the same error
    // as a line without a code.
    const auto code = found ? r.Integer() : std::nullopt;
    if (!code) {
      *diag << "FATAL: error reading a subbasin index for column indexing in routing model" << "[end-entry]";
      throw kControlFileError;
    }
    const auto column = r.Integer();
    if (!column) {
      *diag << "FATAL: error reading a column number for column indexing in routing model" << "[end-entry]";
      throw kControlFileError;
    }
    // Several descriptors on a line would shift every line that follows.
    if (r.Number()) {
      *diag << "FATAL: error in control file, " << sectionBuffer << ": the column descriptor line\n" << line
            << "holds more than two numbers; write one descriptor (subbasin code and column) a line"
            << "[end-entry]";
      throw kControlFileError;
    }
    // Index 0 stands for an unknown code. Here that is only a warning, as an observed column
    // without a subbasin does not disturb the routing; in a routing description the same case is
    // fatal. The line still counts as one of the descriptors.
    const int index = SubbasinIndex(*code);
    if (index == 0) {
      *diag << "WARNING: " << sectionBuffer << ": there is no subbasin with code " << *code
            << " for the observed discharge of column " << *column << "[end-entry]";
      continue;
    }
    // If a code is given twice, the later column replaces the earlier one without a message.
    observedColumn[index] = *column;
  }
}

// ---------------------------------------------------------------- first pass

void abflussmodellklasse::CountDescriptions() {
  // Counts from the current file position, which ReadSectionHead left at the first description,
  // and does not go back; ParseDescriptions does that itself. The totals are added to, not set, so
  // a second call would double them. ParseInflows checks its codes against totalZL, so this pass
  // has to come first.
  const auto eof = [this] {
    *diag << "FATAL: error reading a routing description from control file! (eof reached)." << "[end-entry]";
    throw kRoutingDescriptionEnd;
  };
  std::FILE* file = controlFile;
  // Looks one character ahead to find an empty rest of the file at once. It is pushed back so that
  // the first line stays whole; a single character is all that ungetc guarantees to take back.
  const int next = std::getc(file);
  if (next == EOF) eof();
  std::ungetc(next, file);
  int counted = 0;
  std::string line;
  for (;;) {
    // The loop is left only at a line without an entry keyword. The last description must
    // therefore be followed by some other line; a file that ends right behind it is an error.
    if (!ReadLineWithFeed(file, line)) eof();
    const bool tg = Holds(line, "TG");
    if (!tg && !routing::HoldsEntryKeyword(line)) break;
    // A line with "TG" counts once however often it holds the keyword, while the other kinds are
    // counted by occurrence: two OL entries on one line add 2 to totalOL.
    if (tg) ++counted;
    totalOL += CountOccurrences(line, "OL");
    // Each "&" adds one more tributary to a SUMTRIB entry. "SUMTRIB 5&6&7" gives one SUMTRIB and
    // two continuations: three tributaries, but one channel. That is why the totals below count
    // continuations among the tributaries and leave them out of the channels.
    totalContinuations += CountOccurrences(line, "&");
    totalTrib += CountOccurrences(line, "SUMTRIB");
    totalZL += CountOccurrences(line, "ZL");
    totalAL += CountOccurrences(line, "AL");
    totalSP += CountOccurrences(line, "SP");
  }
  *diag << "number inbetween areas (routings)    : " << counted << "[end-entry]";
  *diag << "number tributaries  total      (OL)  : " << totalContinuations + totalOL + totalTrib << "[end-entry]";
  *diag << " - flowing into another at the end   : " << totalOL << "[end-entry]";
  *diag << " - flowing into another at the start : " << totalTrib + totalContinuations << "[end-entry]";
  *diag << "so the total of routingchannels is   : " << totalTrib + totalOL << "[end-entry]";
  *diag << "number of inflows              (ZL)  : " << totalZL << "[end-entry]";
  *diag << "number of abstractions         (AL)  : " << totalAL << "[end-entry]";
  *diag << "number reservoirs              (SP)  : " << totalSP << "[end-entry]";
  routings.reserve(static_cast<std::size_t>(counted) + 1);
}

// ---------------------------------------------------------------- second pass

void abflussmodellklasse::ParseDescriptions() {
  // The first pass has left the file behind the descriptions. Whatever position the search for the
  // section ends at, the fseek below sets the one that counts.
  FindSection(sectionBuffer, true);
  std::fseek(controlFile, descriptionsStart, SEEK_SET);
  // Zone indices start at 1, so each shift gets one element more than there are zones. The assign
  // sets the size and clears old sums in one step.
  for (auto* sums : {&fitSumsLin, &fitSumsLog})
    for (auto& shift : *sums) shift.assign(static_cast<std::size_t>(zoneTable.zoneCount) + 1, fitsumrecord{});
  nRoutings = 0;
  maxStorageElements = 0;
  // From here on currentLine is a lookahead of one line: it holds the line that starts the next
  // description, already taken from the file.
  if (!ReadLineWithFeed(controlFile, currentLine)) {
    *diag << "FATAL: rerror reading routing description \n2nd run, (1st run: o.k.)" << "[end-entry]";
    throw kRoutingDescriptionEnd;
  }
  bool more = true;
  // The keyword test decides only for the very first line; after that, a line with "TG" or a false
  // "more" ends the inner loop. If the first line has no "TG", no description is parsed.
  while (more && Holds(currentLine, "TG")) {
    *diag << "reading routing description " << nRoutings + 1 << "[end-entry]";
    ++nRoutings;
    std::string text;
    // Joins the lines of one description. With the lines "TG 1 ...", "OL 2 ...", "TG 3 ..." the
    // first two go into the text, and the third stays in currentLine for the next round of the
    // outer loop.
    for (;;) {
      const bool feed = !currentLine.empty() && currentLine.back() == '\n';
      const std::string content = currentLine.substr(0, currentLine.size() - (feed ? 1 : 0));
      if (content.size() > kLineLimit - 2) {
        *diag << "FATAL: string is too long (max. " << static_cast<int>(kLineLimit) << " chars):\n" << content
              << "[end-entry]";
        throw kDescriptionLineTooLong;
      }
      // The line feed is dropped and nothing takes its place: the end of one line and the start of
      // the next meet directly in the text, separated only by blanks that stand in the file.
      text += content;
      std::string next;
      // A line without a line feed is the last of the file, so the missing end of the descriptions
      // is known without another read.
      if (!feed || !ReadLineWithFeed(controlFile, next)) {
        *diag << "FATAL: unexpected end of control file reached reading routing descriptions" << "[end-entry]";
        throw kRoutingDescriptionEnd;
      }
      currentLine = next;
      // Has to be asked before the other keywords: a line such as "TG 3 ... OL 4 ..." holds both
      // and would otherwise be joined to the description before it.
      if (Holds(next, "TG")) break;
      if (routing::HoldsEntryKeyword(next)) continue;
      more = false;  // the line ends the descriptions
      break;
    }
    ParseDescription(text);
  }
  // Only now is the network complete. One description may route subbasin 1 into 2 and a later one
  // 2 into 1, so no single description can show the cycle.
  CheckForCycles();
}

// Never returns. The callers rely on this and dereference an optional value straight after the
// call. The TG code is left out of the message while currentTgCode is -1, that is until the code
// of the description has been read and found among the subbasins.
void abflussmodellklasse::DescriptionError(const std::string& entryName, const std::string& what, int code) {
  *diag << "FATAL: error in control file, " << sectionBuffer << ", routing description " << nRoutings;
  if (currentTgCode >= 0) *diag << " (TG " << currentTgCode << ")";
  *diag << ", " << entryName << ": " << what << "[end-entry]";
  throw code;
}

// Prints currentTgCode without a test, so it may be called only once ParseDescription has set it.
void abflussmodellklasse::NetworkError(const std::string& what) {
  *diag << "FATAL: error in control file, " << sectionBuffer << ", routing description " << nRoutings << " (TG "
        << currentTgCode << "): " << what << "; every subbasin is described once" << "[end-entry]";
  throw kRoutingNetworkError;
}

// Reads from where the reader stands, so the caller must have skipped the keyword of the entry
// first.
int abflussmodellklasse::ReadCode(routing::DescriptionReader& reader, const std::string& entryName) {
  const auto code = reader.Integer();
  if (!code) DescriptionError(entryName, "no code (a whole number) behind its keyword");
  return *code;
}

std::array<double, 10> abflussmodellklasse::ReadChannelValues(routing::DescriptionReader& reader,
                                                              const std::string& entryName) {
  // The values belong to this entry only up to the next keyword: an entry
  // with too few values must not take those of the entry behind it.
  const std::size_t end = routing::NextEntryKeyword(reader.Text(), reader.Position());
  // The values are told apart by their order alone. With nine values before the next keyword the
  // tenth counts as missing, and the message names the catchment area of the channel.
  std::array<double, 10> values{};
  for (std::size_t v = 0; v < values.size(); ++v) {
    const auto value = reader.ValueAfterEquals(end);
    if (!value)
      DescriptionError(entryName, "value " + std::to_string(v + 1) + " of the channel (" + kChannelValueNames[v] +
                                      ") is missing or not a number after its \"=\" (the entry needs its ten "
                                      "values before the next keyword)");
    values[v] = *value;
  }
  return values;
}

// Turns the code of a tributary into its index and refuses unknown codes and the subbasin's own.
// It needs currentTgCode of the running description. The last argument changes nothing but the
// line end of the messages. Longer loops through other subbasins are left to CheckForCycles.
int abflussmodellklasse::TributaryIndex(int code, int entry, bool finalLineFeed) {
  const char* end = finalLineFeed ? "\n" : "";
  const int index = SubbasinIndex(code);
  if (index == 0) {
    *diag << "FATAL: there cant be a tributary with code " << code << " for no subbasin (according to zones)" << end
          << "[end-entry]";
    throw kUnknownSubbasinCode;
  }
  if (code == currentTgCode) {
    *diag << "FATAL: subbasin " << currentTgCode << ": code of tributary " << entry << " (" << code
          << ") is equal to subbasin code!\nIt is not allowed to rout the outflow of a subbasin back into \nthe same "
             "subbasin. Use a reservoir instead."
          << end << "[end-entry]";
    throw kUnknownSubbasinCode;
  }
  return index;
}

// The order is one unbroken run of positive indices from place 1 on, across all descriptions; a 0
// or the end of the vector closes it. The result may lie past the end, and AddTributary makes the
// room.
std::size_t abflussmodellklasse::FirstFreeTributary() const {
  const std::vector<int>& order = routingTarget.tributaryOrder;
  std::size_t k = 1;
  while (k < order.size() && order[k] > 0) ++k;
  return k;
}

void abflussmodellklasse::AddTributary(std::size_t at, int index, int tgIndex, const std::string& entryName) {
  // A subbasin routed through two channels would count its water twice, and
  // the channels would share one queue of the cascade.
  const auto i = static_cast<std::size_t>(index);
  // A downstream index of 0 means the subbasin is not routed yet. The check comes before any of
  // the three records below is changed, and tributaryPlace lets the message name the entry that
  // came first.
  if (const int downstream = routingTarget.downstreamIndex[i]; downstream != 0) {
    const tributaryplace& first = tributaryPlace[i];
    DescriptionError(entryName, "subbasin " + std::to_string(static_cast<int>(Zone(index).code)) +
                                    " is routed into the outlet of subbasin " +
                                    std::to_string(static_cast<int>(Zone(downstream).code)) +
                                    " already (routing description " + std::to_string(first.description) + ", " +
                                    first.entryName + "); every subbasin flows through one channel",
                     kRoutingNetworkError);
  }
  std::vector<int>& order = routingTarget.tributaryOrder;
  // For place 1 the vector grows to at least three elements: the unused 0, the new entry and the
  // closing 0.
  if (order.size() < at + 2) order.resize(at + 2, 0);  // keeps a 0 behind the last entry
  order[at] = index;
  routingTarget.downstreamIndex[i] = tgIndex;
  tributaryPlace[i] = {nRoutings, entryName};
}

// Every subbasin flows into at most one other, so the walk downstream from
// each either ends or comes back to a subbasin it passed.
void abflussmodellklasse::CheckForCycles() {
  const std::vector<int>& downstream = routingTarget.downstreamIndex;
  const auto n = downstream.size();
  // 0 not visited, 1 on the current walk, 2 ends at an outlet.
  std::vector<char> mark(n, 0);
  // Index 0 is no subbasin but the mark for "flows nowhere", so the walks start at 1.
  for (std::size_t start = 1; start < n; ++start) {
    std::vector<std::size_t> walk;
    std::size_t i = start;
    // A walk ends at an outlet, at a subbasin of this same walk, or at one that an earlier walk
    // has followed to an outlet. Each subbasin is thus stepped through once, however many start
    // points lead to it.
    while (i != 0 && mark[i] == 0) {
      mark[i] = 1;
      walk.push_back(i);
      i = static_cast<std::size_t>(downstream[i]);
    }
    // A 1 can only stem from the current walk, since every finished walk is set to 2 below.
    // Meeting one therefore means the walk has come back to itself.
    if (i != 0 && mark[i] == 1) {
      std::string path;
      bool inCycle = false;
      for (const std::size_t w : walk) {
        // Leaves out the way into the cycle. For 3 -> 4 -> 5 -> 4 the walk is 3, 4, 5 and i is 4,
        // so the message shows only 4 -> 5 -> 4.
        inCycle = inCycle || w == i;
        if (inCycle) path += std::to_string(static_cast<int>(Zone(static_cast<int>(w)).code)) + " -> ";
      }
      const std::string code = std::to_string(static_cast<int>(Zone(static_cast<int>(i)).code));
      *diag << "FATAL: error in control file, " << sectionBuffer << ": the routing descriptions route subbasin "
            << code << " into itself: " << path << code << "; the network of channels must lead to an outlet"
            << "[end-entry]";
      throw kRoutingNetworkError;
    }
    for (const std::size_t w : walk) mark[w] = 2;
  }
}

// Counts the entries of each kind first, because the routing subbasin is constructed with these
// counts, then reads the TG entry and at last the entries kind by kind. The caller has raised
// nRoutings already, so it is the number of this description.
void abflussmodellklasse::ParseDescription(const std::string& text) {
  const int dOL = CountOccurrences(text, "OL");
  const int dTrib = CountOccurrences(text, "SUMTRIB");
  const int dContinuations = CountOccurrences(text, "&");
  const int dZL = CountOccurrences(text, "ZL");
  const int dAL = CountOccurrences(text, "AL");
  const int dSP = CountOccurrences(text, "SP");
  routing::DescriptionReader reader(text);

  // Cleared so that an error in the TG code itself is not reported under the code of the
  // description before.
  currentTgCode = -1;
  reader.SkipPast("TG");
  const int tg = ReadCode(reader, "TG entry");
  const int tgIndex = SubbasinIndex(tg);
  if (tgIndex == 0) {
    *diag << "FATAL: there is no subbasin with code " << tg << "[end-entry]";
    throw kUnknownSubbasinCode;
  }
  currentTgCode = tg;
  const auto area = reader.ValueAfterEquals();
  if (!area) DescriptionError("TG entry", "the area is missing or not a number after its \"=\"");
  const auto factor = reader.ValueAfterEquals();
  if (!factor) DescriptionError("TG entry", "the area factor is missing or not a number after its \"=\"");
  if (!(*area > 0)) DescriptionError("TG entry", "the area must be above 0 (given: " + Text(*area) + ")");
  if (!(*factor > 0)) DescriptionError("TG entry", "the area factor must be above 0 (given: " + Text(*factor) + ")");
  // One description a subbasin: a second would route its runoff twice.
  if (const int before = routingTarget.routingIndex[static_cast<std::size_t>(tgIndex)]; before != 0)
    NetworkError("subbasin " + std::to_string(tg) + " has a routing description already (routing description " +
                 std::to_string(before) + ")");

  routingsubbasinsettings s;
  s.tgCode = tg;
  s.area = *area;
  s.areaFactor = *factor;
  s.nOL = dOL;
  s.nTrib = dTrib;
  s.nContinuations = dContinuations;
  s.nZL = dZL;
  s.nAL = dAL;
  s.nSP = dSP;
  s.dt = timeStep;
  // A pointer into the vector, not a copy: resizing abfrel later would leave it dangling wherever
  // it is kept.
  s.abfrel = abfrel.data();
  s.nTracers = tracerCount;
  s.tracers = tracers;
  s.lakeModelOn = lakeModelOn;
  s.storageReadCode = storageReadCode;
  s.subIntervals = subIntervals;
  s.startDate = StartDate();
  int error = 0;
  routings.push_back(std::make_unique<routingclass>(error, diag, routingSetup, s));
  // The constructor reports failure through the error variable, and the code is thrown on as an
  // int like those of DescriptionError. The incomplete object is in routings by then.
  if (error != 0) throw error;
  routingclass& sub = *routings.back();
  // Marks the subbasin as described, which the check for a second description above looks up.
  // Numbers start at 1, so 0 stays free for "none".
  routingTarget.routingIndex[static_cast<std::size_t>(tgIndex)] = nRoutings;

  // One running number for the entries of all kinds, handed on by reference. With two OL, one
  // SUMTRIB and one ZL entry these get 1 to 4, and the first AL entry gets 5, so the order of the
  // calls below fixes the numbers.
  int entry = 0;
  ParseTributaries(reader, sub, tgIndex, entry, dOL);
  // Each kind is searched from the start of the text again, so the kinds may stand in any order
  // within a description.
  reader.Restart();
  ParseSummedTributaries(reader, sub, tgIndex, entry, dTrib);
  reader.Restart();
  ParseInflows(reader, sub, entry, dZL);
  ParseAbstractionsAndReservoirs(text, sub, entry, dAL, "AL");
  // Has to follow the AL entries, whose codes and modes it reads from the routing subbasin.
  CheckAbstractionCodes(sub);
  ParseAbstractionsAndReservoirs(text, sub, entry, dSP, "SP");
}

// An abstraction code names the rule section, the internal inflow and the
// table of its abstraction: two abstractions of one code would share them.
// Two internal ones are left to the linking of the inflows, which names the
// inflow they would both feed (300).
void abflussmodellklasse::CheckAbstractionCodes(const routingclass& sub) {
  for (int k = 1; k <= sub.nAL; ++k) {
    const int code = sub.alCode[static_cast<std::size_t>(k)];
    const bool internal = sub.abstractions[static_cast<std::size_t>(k)].IsInternal();
    // try_emplace leaves an existing element as it is, so the map keeps the first use of each code
    // and the error can point to it. The map lasts over all descriptions, which makes the codes
    // unique in the whole basin.
    const auto [at, isNew] =
        usedAbstractionCodes.try_emplace(code, abstractionplace{nRoutings, sub.tgCode, k, internal});
    if (isNew) continue;
    const abstractionplace& first = at->second;
    // Only a pair of internal abstractions passes here; an internal and another one with the same
    // code are refused.
    if (first.internal && internal) continue;
    DescriptionError("AL entry " + std::to_string(k),
                     "the abstraction code " + std::to_string(code) + " is given to abstraction " +
                         std::to_string(first.entry) + " of routing description " + std::to_string(first.description) +
                         " (TG " + std::to_string(first.tgCode) + ") already; every abstraction needs a code of its own");
  }
}

// Each AL (SP) entry from the start of the text: the routing subbasin reads
// the code behind the next keyword and the abstraction (reservoir) its entry
// behind it.
void abflussmodellklasse::ParseAbstractionsAndReservoirs(const std::string& text, routingclass& sub, int& entry,
                                                         int count, const char* keyword) {
  // Compared as a string, because "==" on two char pointers would compare addresses.
  const bool abstractions = std::string(keyword) == "AL";
  std::istringstream description(text);
  for (int k = 1; k <= count; ++k) {
    // tellg gives -1 once the stream has failed or the entry before has read up to its end. The
    // test for a negative position covers both before the value is used as an index into the text.
    const std::streamoff from = description.tellg();
    if (from < 0 || text.find(keyword, static_cast<std::size_t>(from)) == std::string::npos)
      DescriptionError(std::string(keyword) + " entry " + std::to_string(k),
                       std::string("no \"") + keyword + "\" behind the entry before it");
    // Both calls get the control file itself, while ParseDescriptions goes on reading its next
    // lines from it. They have to leave its position as they found it.
    if (abstractions)
      sub.SetAblaufModus(controlFile, ++entry, description, subIntervals, StartDate());
    else
      sub.SetSpeicherParams(controlFile, ++entry, description, subIntervals);
  }
}

void abflussmodellklasse::ParseTributaries(routing::DescriptionReader& reader, routingclass& sub, int tgIndex,
                                           int& entry, int count) {
  // Element 0 of a member list holds the number of members behind it, so this one says that the
  // channel has none.
  static constexpr int kNoMembers[] = {0};
  for (int k = 1; k <= count; ++k) {
    ++entry;
    const std::string entryName = "OL entry " + std::to_string(k);
    if (!reader.SkipPast("OL"))
      DescriptionError(entryName, "no \"OL\" behind the values before it (each \"OL\" of the text counts as one)");
    const int code = ReadCode(reader, entryName);
    const int index = TributaryIndex(code, entry, true);
    const std::array<double, 10> values = ReadChannelValues(reader, entryName);
    sub.SetChannelParams(entry, code, kNoMembers, subIntervals, initFromObserved, values, qMin, qMax, nIntervals, 1);
    // An OL entry has a channel of its own and takes the next free place, so the order of the
    // tributaries follows the order of the entries.
    AddTributary(FirstFreeTributary(), index, tgIndex, entryName);
  }
}

void abflussmodellklasse::ParseSummedTributaries(routing::DescriptionReader& reader, routingclass& sub,
                                                 int tgIndex, int& entry, int count) {
  for (int k = 1; k <= count; ++k) {
    ++entry;
    const std::string entryName = "SUMTRIB entry " + std::to_string(k);
    if (!reader.SkipPast("SUMTRIB")) DescriptionError(entryName, "no \"SUMTRIB\" behind the entry before it");
    const int first = ReadCode(reader, entryName);
    // Fetched once, before the first code is entered; a later call would already count that one.
    // The members are then placed relative to it.
    const std::size_t at = FirstFreeTributary();
    AddTributary(at, TributaryIndex(first, entry, false), tgIndex, entryName);
    // The members stand right behind the first code, each behind an "&", up
    // to the first blank, "(" or "k".
    std::vector<int> members{0};
    const std::string list = reader.TakeUntil("(k");
    // For "&6&7" behind a first code 5, with place 1 free, the loop enters 6 at place 2 and 7 at
    // place 3 and leaves members as {2, 6, 7}. An "&" at the very end gives an empty rest, which
    // holds no code and is refused.
    for (std::size_t p = list.find('&'); p != std::string::npos; p = list.find('&', p + 1)) {
      std::size_t chars = 0;
      const auto code = routing::LeadingInteger(std::string_view(list).substr(p + 1), chars);
      if (!code) DescriptionError(entryName, "no code (a whole number) behind the \"&\" in \"" + list + "\"");
      members.push_back(*code);
      // Raised before it is used as the offset below, so the first member lands right behind the
      // first code and not on top of it.
      ++members[0];
      AddTributary(at + static_cast<std::size_t>(members[0]), TributaryIndex(*code, entry, false), tgIndex,
                   entryName);
    }
    const std::array<double, 10> values = ReadChannelValues(reader, entryName);
    // One channel for the whole group: it goes by the first code, and the others are passed as its
    // members.
    sub.SetChannelParams(entry, first, members, subIntervals, initFromObserved, values, qMin, qMax, nIntervals, 1);
  }
}

void abflussmodellklasse::ParseInflows(routing::DescriptionReader& reader, routingclass& sub, int& entry,
                                       int count) {
  static constexpr int kNoMembers[] = {0};
  for (int k = 1; k <= count; ++k) {
    ++entry;
    const std::string entryName = "ZL entry " + std::to_string(k);
    if (!reader.SkipPast("ZL")) DescriptionError(entryName, "no \"ZL\" behind the entry before it");
    const int code = ReadCode(reader, entryName);
    // Together with the check for repeats below this lets each code from 1 to totalZL occur once
    // at most in the basin. The limit comes from the first pass and covers all descriptions, not
    // just this one.
    if (code < 1 || code > totalZL) {
      *diag << "FATAL: there is/are only " << totalZL << " inflow(s) for the entire basin,\n but the codes ranges "
            << "from 1 to at least " << code << "! in " << name << "[end-entry]";
      throw kInflowCodeError;
    }
    // Two inflows of one code would share one input of the network.
    if (usedInflowCodes.size() <= static_cast<std::size_t>(code)) usedInflowCodes.resize(code + 1, 0);
    // Tests the count before raising it, so the first use passes and the second is refused. The
    // counts are kept from one description to the next.
    if (usedInflowCodes[code]++ > 0) {
      *diag << "FATAL: the inflow code " << code << " is given to more than one inflow (ZL) in " << name
            << "; every inflow of the basin needs a code of its own" << "[end-entry]";
      throw kInflowCodeError;
    }
    const std::string mode = reader.WordAfterEquals();
    int modeCode = 0;
    double constant = 0;
    std::string file;
    int startRow = 0, column = 0;
    if (mode == "constant") {
      modeCode = kInflowConstant;
      const auto value = reader.Number();
      if (!value) DescriptionError(entryName, "the constant inflow is missing or not a number behind \"constant\"");
      constant = *value;
    } else if (mode == "extern") {
      modeCode = kInflowExtern;
      file = reader.Word();
      const auto row = reader.Integer();
      // The column is read only behind a valid start row, so a number is not taken for the column
      // when the row is missing.
      const auto col = row ? reader.Integer() : std::nullopt;
      if (file.empty() || !row || !col)
        DescriptionError(entryName, "\"extern\" needs a file name, the start row and the column (whole numbers)");
      startRow = *row;
      column = *col;
    } else if (mode == "intern") {
      modeCode = kInflowIntern;
    } else {
      *diag << "FATAL: the modus \"" << mode << "\" is not supported for inflow " << code << "[end-entry]";
      throw kInflowCodeError;
    }
    // What a mode does not use keeps its empty or zero start value: "intern" passes no file, row,
    // column or constant. The channel values stand behind the mode in the text and so are read
    // after it.
    sub.SetInflow(entry, code, modeCode, file, startRow, constant, column, StartDate());
    const std::array<double, 10> values = ReadChannelValues(reader, entryName);
    // Unlike the tributaries, an inflow is not entered with AddTributary: it is no subbasin, so it
    // takes no place in the tributary order and no part in the check for cycles.
    sub.SetChannelParams(entry, code, kNoMembers, subIntervals, initFromObserved, values, qMin, qMax, nIntervals, 0);
  }
}
