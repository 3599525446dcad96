/*
 * Works out the water and tracer balance of one store for one step, with all state in the
 * arguments. FillStore comes first, because its Fill keeps the volumes the tracer functions need
 * after storage has changed. TracerInflow, TracerSpill and TracerOutflowConcentration follow in
 * that order on the same TracerState.
 */
#include "surface/intercell.h"

#include <algorithm>

#include "app/teilmod.h"

namespace interception {

// Input 10, cover 0.8, capacity 5 and storage 1 give direct 2, storageFilled 9, excess 4,
// throughfall 6 and a storage of 5.
Fill FillStore(double input, double cover, double capacity, double& storage) {
  Fill f;
  f.storageBefore = storage;
  f.direct = (1 - cover) * input;
  f.throughfall = f.direct;
  storage += cover * input;
  f.storageFilled = storage;
  if (storage > capacity) {
    f.excess = storage - capacity;
    f.throughfall += f.excess;
    storage = capacity;
  }
  return f;
}

Limit LimitOf(int method) {
  if (method == 1 || method == 11) return Limit::transpiration;
  if (method == 2 || method == 12) return Limit::interceptionEvaporation;
  return Limit::none;
}

double Evaporate(Limit limit, double& storage, double& pt, double pi) {
  double e = 0;
  switch (limit) {
    case Limit::transpiration:
      if (pt >= storage) {
        e = storage;
        pt -= storage;
        storage = 0;
      } else {
        e = pt;
        pt = 0;
        storage -= e;
      }
      break;
    case Limit::interceptionEvaporation:
      if (pi >= storage) {
        e = storage;
        storage = 0;
      } else {
        e = pi;
        storage -= pi;
      }
      // The reduction is cut at pt, so a larger evaporation leaves pt at 0 and not below.
      pt -= std::min(pt, e);
      break;
    case Limit::none:
      break;
  }
  return e;
}

void TracerInflow(TracerState& t, const TracerKind& k, double inflowConcentration, const Fill& f, double cover,
                  double input) {
  if (k.radioactive) t.storage *= k.decay;
  const double onStore = cover * input;
  if (k.evaporating) {
    t.outflow = inflowConcentration;
    t.storage = tracermix::MixConcentrations(t.storage, inflowConcentration, f.storageBefore, onStore);
  } else {
    t.outflow = inflowConcentration * f.direct;
    t.storage += inflowConcentration * onStore;
  }
}

void TracerSpill(TracerState& t, const TracerKind& k, const Fill& f) {
  if (f.excess <= 0) return;
  if (k.evaporating) {
    // The spill leaves at the store's own concentration, so t.storage stays unchanged here.
    t.outflow = tracermix::MixConcentrations(t.storage, t.outflow, f.excess, f.direct);
    return;
  }
  const double share = f.storageFilled > 0 ? t.storage * f.excess / f.storageFilled : 0.0;
  // An amount leaves in proportion to the spilled water, but at no more than maxConcentration; the
  // remainder stays in the store.
  const double leaving = std::min(f.excess * k.maxConcentration, share);
  t.storage -= leaving;
  t.outflow += leaving;
}

void TracerOutflowConcentration(TracerState& t, const TracerKind& k, double throughfall) {
  if (!k.evaporating) t.outflow = throughfall > 0 ? t.outflow / throughfall : 0.0;
}

}  // namespace interception
