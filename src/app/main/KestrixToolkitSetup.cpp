// KestrixToolkitSetup.run: the online installer.

#include <string>
#include <vector>

#include "app/Entry.h"

// Hands every argument after the program's name to the shared entry and returns its exit status.
int main(int argc, char** argv) {
    std::vector<std::string> vecArgs(argv + 1, argv + argc);
    return app::RunEntry(vecArgs);
}
