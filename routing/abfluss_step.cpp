// The routing of a time step and the initial routing.
#include "app/diagstrm.h"
#include "routing/abfluss.h"

void abflussmodellklasse::InitRouting() {
  if (moduleSwitch <= 0) return;
  for (int t = 0; t <= tracerCount; ++t) {
    for (int i = 1; i <= zoneCount; ++i) flowInputs[t][i] = Qg[t][i];
    for (int j = zoneCount + 1; j <= FlowCount(); ++j) flowInputs[t][j] = 0;
  }
  observedDepthFactor.assign(static_cast<std::size_t>(zoneCount) + 1, 1.0);
  const observedlink link{observedWindow.data(), observedColumn.data(), observedDepthFactor.data()};
  for (int r = 1; r <= nRoutings; ++r) routings[r]->SetFlowInputs(flowInputs.data(), subFlow.data(), cascade, link);
  for (int t = 0; t <= tracerCount; ++t)
    for (int k = 1; k <= subIntervals; ++k)
      for (int j = 1; j <= FlowCount(); ++j) subFlow[t][k][j] = flowInputs[t][j];
}

void abflussmodellklasse::RunTimeStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) {
  if (mpiRank != 0 || moduleSwitch <= 0) return;
  teilmodellklasse::RunTimeStep(hour, day, month, year);
}
