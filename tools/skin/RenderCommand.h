#pragma once
// kestrix-skin render <skin-folder> <layout-file> <out.png> [--size <w>x<h>] [--scale <s>]
// Builds one layout of a skin folder without a display and writes what it looks like as a PNG.

// argv[0] is the subcommand's name ("render"); answers the exit code (0 written, 1 the layout
// could not be built or written, 2 bad arguments).
int RunRenderCommand(int argc, char** argv);
