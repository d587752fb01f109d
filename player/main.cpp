// SDL.h is included for the platforms where SDL supplies the process entry
// and calls this main function itself.
#include <SDL.h>

#include "player.h"

int main(int, char**) { return quen::player::run_player(); }
