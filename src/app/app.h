// The top of the program: start-up, the program's options, the main loop, shutdown and quit.
#ifndef KM_APP_H
#define KM_APP_H

// What the command line asked for beyond the variables it sets directly.
struct engineoptions {
    bool dedicated = false;
    bool windowed = false;
    const char *startmap = nullptr; // -l, inside its (normalised) argument
    const char *script = nullptr;   // -x
};
extern engineoptions startoptions;

int enginemain(int argc, char **argv);
// Reads the options into the variables and startoptions; the rest goes to deferredargs.
void parsecommandline(int argc, char **argv);
// The frames one after another, from the end of start-up until quit or the fatal exit.
[[noreturn]] void mainloop();
void shutdownengine();
void quit();
// Feature masks for the video mode, in the order they are tried (1 depth, 2 stencil, 4 antialiasing).
extern const int videomasks[8];
bool videomaskwanted(int mask);

// Mouse input filters of one event pass.
struct buttonmemory {
    int type = 0, button = 0;
};
// True when this mouse-button event repeats the previous one of the pass (it is then dropped).
bool repeatedbutton(buttonmemory &last, int type, int button);
extern int ignoredmotions;
// False while the start-up motions are being ignored.
bool takemousemotion();

#endif
