#include "config/defltuzr.h"

defaultini::defaultini(diagstream* diag_, const std::string& controlFilePath_)
    : modelobject(diag_, controlFilePath_, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr) {
  name = "defaults";
}

defaultini::~defaultini() = default;
