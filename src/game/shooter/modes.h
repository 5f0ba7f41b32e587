// Game modes: numbers -5..16, their names and classes, and what a player carries on spawning.
#ifndef KM_SHOOTER_MODES_H
#define KM_SHOOTER_MODES_H

struct combatstate;

enum { MODE_FIRST = -5, MODE_LAST = 16 };

const char *modename(int mode); // "unknown" outside -5..16
bool ismultiplayermode(int mode);
bool iscoopeditmode(int mode);
bool isteammode(int mode);
bool isinstamode(int mode);
bool isefficiencymode(int mode);
bool isarenamode(int mode);
bool istacticsmode(int mode);
bool iscapturemode(int mode);
bool isregencapturemode(int mode);
bool isassassinmode(int mode);
bool isnoitemsmode(int mode);
bool isspmode(int mode);
bool isdmspmode(int mode);
bool isclassicspmode(int mode);
bool isslowmomode(int mode);
bool isdemomode(int mode);

// The mode's loadout on a state just reset for a new life; draws random numbers in tactics and capture.
void spawnloadout(combatstate &s, int mode);

#endif
