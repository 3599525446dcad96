// What the soil model hands the snow model for the layered snow pack of its
// columns (unsatzonmodellklasse::LayeredSnowOfColumns, taken by
// schneemodellklasse::TakeLayeredSnow through the rows of their tables).
#pragma once

class soilentry;

struct LayeredSnowLink {
  bool on = false;                // [LayeredSnowModel] is on
  soilentry* types = nullptr;     // the snow types of [LayeredSnowProperties]; null without layered snow
  double freshSnowOffset = 0;     // dTOffsetFreshSnow (K)
};
