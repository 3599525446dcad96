// The one way of the unit tests (and the column benchmark) into the soil
// model's internal state: SoilModelProbe, a friend of unsatzonmodellklasse.
// Every accessor is named after the member it returns (capitalised) or the
// method it calls; a member's accessor gives a const reference for a const
// model and a reference the test may change for a model that is not const.
#pragma once

#include <concepts>
#include <string>
#include <type_traits>
#include <utility>

#include "unsatzon/unsatzon.h"

namespace unsatzontest {

// The soil model, const or not.
template <class M>
concept SoilModelRef = std::same_as<std::remove_const_t<M>, unsatzonmodellklasse>;

}  // namespace unsatzontest

// Holds no state: each function is static and forwards to one member or method of the model passed
// in, so a test needs no probe object. The struct stands at global scope, outside unsatzontest,
// and the model's friend declaration has to name this very type; moving or renaming it alone loses
// the access. The accessors taking SoilModelRef auto are templates, so a renamed model member
// fails to compile only where its accessor is called, while the plain functions fail in every file
// that includes this header.
struct SoilModelProbe {
  using SoilTracer = unsatzonmodellklasse::SoilTracer;
  using CellValueSet = unsatzonmodellklasse::CellValueSet;

  // ---- configuration and settings ----
  static auto& Settings(unsatzontest::SoilModelRef auto& m) { return m.settings; }
  // Bind the result with auto&. A plain auto makes a copy, and changes to that copy do not reach
  // the model.
  static auto& Tuning(unsatzontest::SoilModelRef auto& m) { return m.tuning; }
  static auto& Heat(unsatzontest::SoilModelRef auto& m) { return m.heat; }
  static auto& LayeredSnow(unsatzontest::SoilModelRef auto& m) { return m.layeredSnow; }
  static auto& OptionTag(unsatzontest::SoilModelRef auto& m) { return m.optionTag; }
  static auto& PermafrostKsat(unsatzontest::SoilModelRef auto& m) { return m.permafrostKsat; }
  // Per subbasin 1..zoneCount.
  static auto& Codes(unsatzontest::SoilModelRef auto& m) { return m.codes; }
  // The index is applied by the caller and not checked here. Subbasins count from 1, so with three
  // of them a loop runs over 1, 2 and 3; one from 0 to 2 would miss the last.
  static auto& Kelsqd(unsatzontest::SoilModelRef auto& m) { return m.kelsqd; }
  static auto& Kelsqi(unsatzontest::SoilModelRef auto& m) { return m.kelsqi; }
  static auto& Flussdichte(unsatzontest::SoilModelRef auto& m) { return m.flussdichte; }
  static auto& Kelsqlat(unsatzontest::SoilModelRef auto& m) { return m.kelsqlat; }
  // The member already starts with a capital, so accessor and member share a name. They do not
  // clash, because m.Q0 is looked up in the model.
  static auto& Q0(unsatzontest::SoilModelRef auto& m) { return m.Q0; }
  static auto& SR_Anteil(unsatzontest::SoilModelRef auto& m) { return m.SR_Anteil; }

  // ---- grids, stacks and the records of the cells ----
  static double** Grid(unsatzonmodellklasse& m, unsatzon::SoilGrid g) { return m.Grid(g); }
  // The pointer comes back by value: assigning to it leaves the model as it is, while writing
  // through it changes the values it points to.
  static double*** StackOf(unsatzonmodellklasse& m, unsatzon::SoilStack s) { return m.StackOf(s); }
  static auto& Inputs(unsatzontest::SoilModelRef auto& m) { return m.inputs; }
  static auto& RiverGrids(unsatzontest::SoilModelRef auto& m) { return m.riverGrids; }
  static auto& RiverTable(unsatzontest::SoilModelRef auto& m) { return m.riverTable; }
  static auto& InfiltrationInput(unsatzontest::SoilModelRef auto& m) { return m.infiltrationInput; }
  // Setting a flag through this reference changes the flag alone; a test must itself bring any
  // state that depends on it into line.
  static auto& GroundwaterFlowActive(unsatzontest::SoilModelRef auto& m) { return m.groundwaterFlowActive; }
  static auto& SurfaceRoutingActive(unsatzontest::SoilModelRef auto& m) { return m.surfaceRoutingActive; }
  static auto& SoilLayers(unsatzontest::SoilModelRef auto& m) { return m.soilLayers; }
  static auto& SnowTypes(unsatzontest::SoilModelRef auto& m) { return m.snowTypes; }
  static auto& SnowLevels(unsatzontest::SoilModelRef auto& m) { return m.snowLevels; }
  static auto& SnowStacks(unsatzontest::SoilModelRef auto& m) { return m.snowStacks; }
  static auto& SoilTracers(unsatzontest::SoilModelRef auto& m) { return m.soilTracers; }
  static auto& GlacierSubbasins(unsatzontest::SoilModelRef auto& m) { return m.GlacierSubbasins; }
  static auto& PermafrostThawDepth(unsatzontest::SoilModelRef auto& m) { return m.permafrostThawDepth; }
  static auto& LowerBoundaryTemperature(unsatzontest::SoilModelRef auto& m) { return m.lowerBoundaryTemperature; }
  static auto& HeatFluxLowerBoundary(unsatzontest::SoilModelRef auto& m) { return m.heatFluxLowerBoundary; }
  static auto& PreSpinUp(unsatzontest::SoilModelRef auto& m) { return m.preSpinUp; }
  // Row comes before column, and both are passed on without a range check. The entry is const, so
  // it can be read but not altered through this call.
  static const soilentry& SoilOf(const unsatzonmodellklasse& m, int row, int column) { return m.SoilOf(row, column); }
  static bool SnowPackInColumn(const unsatzonmodellklasse& m) { return m.SnowPackInColumn(); }
  // Needs a model that is not const, unlike SnowPackInColumn. The set is returned by value, so
  // each call hands the test its own object.
  static CellValueSet HruCopySet(unsatzonmodellklasse& m) { return m.HruCopySet(); }
  static CellValueSet Row0ExchangeSet(unsatzonmodellklasse& m) { return m.Row0ExchangeSet(); }
  static std::pair<int, int> IndexRange(const unsatzonmodellklasse& m, takengrids::Range range) {
    return m.IndexRange(range);
  }

  // ---- runoff concentration and statistics ----
  static auto& Maxzeit(unsatzontest::SoilModelRef auto& m) { return m.maxzeit; }
  static auto& ZoneFZT_QD(unsatzontest::SoilModelRef auto& m) { return m.zoneFZT_QD; }
  static auto& ZoneFZT_QI(unsatzontest::SoilModelRef auto& m) { return m.zoneFZT_QI; }
  static auto& QD(unsatzontest::SoilModelRef auto& m) { return m.QD; }
  static auto& QI(unsatzontest::SoilModelRef auto& m) { return m.QI; }
  static auto& QBb(unsatzontest::SoilModelRef auto& m) { return m.QBb; }
  // Differs from QD by one letter, and both return a reference to a member of the model, so a
  // mistyped name can still compile and test the wrong one.
  static auto& QDd(unsatzontest::SoilModelRef auto& m) { return m.QDd; }
  static auto& QIi(unsatzontest::SoilModelRef auto& m) { return m.QIi; }
  static auto& Statistics(unsatzontest::SoilModelRef auto& m) { return m.statistics; }
  static auto& DetailBuffers(unsatzontest::SoilModelRef auto& m) { return m.detailBuffers; }
  static auto& DumpCounter(unsatzontest::SoilModelRef auto& m) { return m.dumpCounter; }

  // ---- flags of the run ----
  static auto& ExternalGroundwaterTable(unsatzontest::SoilModelRef auto& m) { return m.externalGroundwaterTable; }
  static auto& InitialSoilTemperaturesDue(unsatzontest::SoilModelRef auto& m) { return m.initialSoilTemperaturesDue; }
  static auto& SnowTemperaturesDue(unsatzontest::SoilModelRef auto& m) { return m.snowTemperaturesDue; }

  // ---- the parts of a step and of the set-up, called one by one ----
  static void SolveColumns(unsatzonmodellklasse& m, int startRow) { m.SolveColumns(startRow); }
  // Returned by value, so a test can keep the result from before a solve and compare it with one
  // taken afterwards.
  static unsatzonmodellklasse::SolveCounts ColumnSolveCounts(const unsatzonmodellklasse& m) {
    return m.ColumnSolveCounts();
  }
  static unsatzonmodellklasse::StateBytes ColumnSolveStateBytes(unsatzonmodellklasse& m) {
    return m.ColumnSolveStateBytes();
  }
  static void BookSubStep(unsatzonmodellklasse& m) { m.BookSubStep(); }
  static void RunoffConcentration(unsatzonmodellklasse& m, const Date& date) { m.RunoffConcentration(date); }
  static void CopyHRUMasterCells(unsatzonmodellklasse& m) { m.CopyHRUMasterCells(); }
  static void RecordControlPoint(unsatzonmodellklasse& m) { m.RecordControlPoint(); }
  // The defaults belong to the probe: a call that leaves out row and column passes -1 for both to
  // the model. The two pointers are handed on without a null check.
  static void RecordControlCellSolve(unsatzonmodellklasse& m, const unsatzon::CellOutput* out,
                                     const unsatzon::SoilColumn* column, int gridRow = -1, int gridColumn = -1) {
    m.RecordControlCellSolve(out, column, gridRow, gridColumn);
  }
  static void WriteStorageContent(unsatzonmodellklasse& m, bool append) { m.WriteStorageContent(append); }
  static void InitSoilTemperatures(unsatzonmodellklasse& m) { m.InitSoilTemperatures(); }
  static void InitLakes(unsatzonmodellklasse& m, const std::string& section) { m.InitLakes(section); }
  static void ReadLayeredSnowProperties(unsatzonmodellklasse& m) { m.ReadLayeredSnowProperties(); }
  static void InitLayeredSnow(unsatzonmodellklasse& m) { m.InitLayeredSnow(); }
  static void InitSnowTemperatures(unsatzonmodellklasse& m) { m.InitSnowTemperatures(); }
};
