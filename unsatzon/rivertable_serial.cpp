// The river table exchanges with one process: the table the routing fills is
// the one the soil model reads; nothing travels.
#include "unsatzon/rivertable.h"

namespace rivertable {

void Broadcast(rivertableentry* table, int count, std::vector<double>& sent) {
  sent.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) sent[static_cast<std::size_t>(i)] = table[i].withdrawal;
}

void Reduce(rivertableentry*, int, const std::vector<double>&) {}

std::size_t DatatypeExtent() { return sizeof(rivertableentry); }

}  // namespace rivertable
