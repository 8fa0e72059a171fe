#pragma once
// How many cores this process may run on (its CPU affinity), at least 1.

namespace stratafile {

unsigned AvailableCores();

}  // namespace stratafile
