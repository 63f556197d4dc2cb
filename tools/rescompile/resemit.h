// Writing the compiled resource store as C++ source: one byte blob holding every string and
// resource, a table of strings sorted by id and a table of typed resources in store order, bound
// together in one tZQResStore (base/text/zqresstore.h).
#pragma once

#include <string>
#include <vector>

#include "tools/rescompile/resparse.h"

// The C++ text defining `extern const tZQResStore <variable>` from finished sources
// (FinishResSources). sourceNames are listed in the file's header comment.
std::string EmitResStore(const ResSources& sources, const std::string& variable,
                         const std::vector<std::string>& sourceNames);
