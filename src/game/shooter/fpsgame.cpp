// The shooter module's factory, registered under "fps".
#include "shooter.h"

igameclient *fpsgame::makeclient() { return new fpsclient; }

igameserver *fpsgame::makeserver() { return new fpsserver; }

static fpsgame fpsgameinstance;
static int fpsgameregistered = registergamemodule("fps", &fpsgameinstance);
