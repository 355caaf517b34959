// What the benchmarks that run themselves under callgrind share: the path of the running program
// and the instruction total of a callgrind output file.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

#include <unistd.h>

namespace bench
{
inline std::string selfPath()
{
    char path[4096];
    const ssize_t n = ::readlink ("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return {};
    path[n] = 0;
    return path;
}

// Total instructions from a callgrind output file (its "totals:" or "summary:" line); -1 if none.
inline double instructionsIn (const std::string& file)
{
    std::ifstream in (file);
    std::string line;
    double total = -1.0;
    while (std::getline (in, line))
        if (line.rfind ("totals:", 0) == 0 || line.rfind ("summary:", 0) == 0)
            total = std::atof (line.c_str() + line.find (':') + 1);
    return total;
}
} // namespace bench
