#include "routing/spclass.h"

#include "routing/wqtable.h"

void SP_class::SetParameters(const reservoirsetup& s) {
  setup = s;
  const auto n = static_cast<std::size_t>(s.nTracers) + 1;
  storage.assign(n, 0.0);
  previousStorage.assign(n, 0.0);
  cellStorage.assign(n, 0.0);
  lake.tracerStacks.assign(n, nullptr);
}

void SP_class::RegisterState(reservoirstatemap& map) {
  states = &map;
  map.try_emplace(spCode, reservoirstate{&level, &volumeChangeRate, &lakeArea});
}

void SP_class::RegisterSubbasinFlag(subbasinflagmap& map) {
  subbasinFlags = &map;
  map.try_emplace(setup.subbasinCode, hydraulicConnection);
}

double SP_class::MixConcentration(double a, double b, double wa, double wb) const {
  return routing::MixConcentration(a, b, wa, wb);
}
