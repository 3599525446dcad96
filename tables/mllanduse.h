#pragma once

// One entry of a parameter table; entry 0 of a table holds the count in code.
class multilayerlanduseentry {
 public:
  int code = 0;
};
