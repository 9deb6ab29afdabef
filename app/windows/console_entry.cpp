// The process entry of the Windows console program.
//
// SDL's Windows entry layer has two doors: WinMain, which a GUI program
// enters and which redirects stdout and stderr into files beside the exe,
// and console_main, its console entry, which brings SDL up and runs the
// application's main (renamed SDL_main by SDL's headers) without touching
// the standard streams. xrefuse is a console program that logs on stderr,
// so its real main goes straight through the console door.

// SDL's compile flags rename main; this one must keep its name.
#undef main

extern "C" int console_main(int argc, char* argv[]);

int main(int argc, char* argv[]) { return console_main(argc, argv); }
