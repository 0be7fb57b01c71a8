#pragma once
// The columns a bulk load reads of the legs' reports, counted in the
// statements a proxy saw (support/pg_proxy.h): to tell a load that reads
// each report whole from one that reads only what it shows.

#include <cstddef>
#include <string>
#include <vector>

namespace test_support {

// The columns selected by the last statement among `statements` that reads
// the status records (the reports), as written ("t0.state"); empty when
// none reads them.
std::vector<std::string> report_columns(const std::vector<std::string>& statements);

}  // namespace test_support
