// Where a conversion to a path writes: the symbolic links at the end of the
// name followed as the writer follows them, so that a caller can tell two
// names of one output apart before any conversion starts.
#pragma once

#include <string>
#include <sys/stat.h>

#include <quen/status.h>

namespace quen {

struct OutputTarget {
    std::string path;       // the path with the symbolic links at its end followed
    bool in_place = false;  // written through the path itself, not replaced
    bool exists = false;
    struct stat info {};    // of the existing file
};

// Follows the links at the end of out_path (not those of /proc, nor a link
// of another user in a shared sticky folder) to the file a conversion would
// create, replace or write in place.
Status find_output_target(const char* out_path, OutputTarget* target);

}  // namespace quen
