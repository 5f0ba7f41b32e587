// Game modes: names, classes and the spawn loadout.
#include "modes.h"

#include "../../core/files.h"
#include "shooter.h"

// Classifies a mode number by plain range and equality tests and hands out the matching spawn
// loadout. The classes overlap, for instance mode 13 is both an insta and a capture mode, so
// spawnloadout depends on the order in which it asks them. The name table is indexed by the mode's
// distance from MODE_FIRST, so its entries must stay in mode order.
static const char *const gamemodenames[] = {
    "slowmo SP", "slowmo DMSP", "demo", "SP", "DMSP", "ffa/default", "coopedit", "ffa/duel", "teamplay",
    "instagib", "instagib team", "efficiency", "efficiency team", "insta arena", "insta clan arena",
    "tactics arena", "tactics clan arena", "capture", "insta capture", "regen capture", "assassin",
    "insta assassin"};
static_assert(sizeof(gamemodenames) / sizeof(gamemodenames[0]) == MODE_LAST - MODE_FIRST + 1, "one name per mode");

const char *modename(int mode) {
    return mode >= MODE_FIRST && mode <= MODE_LAST ? gamemodenames[mode - MODE_FIRST] : "unknown";
}

bool ismultiplayermode(int mode) { return mode >= 0 && mode <= 16; }
bool iscoopeditmode(int mode) { return mode == 1; }
// Odd numbers from 3 to 11 are team variants, so 7 passes and 6 does not; capture modes 12 to 14
// count whatever their parity.
bool isteammode(int mode) { return (mode >= 3 && mode <= 11 && (mode & 1)) || iscapturemode(mode); }
bool isinstamode(int mode) { return mode == 4 || mode == 5 || mode == 8 || mode == 9 || mode == 13 || mode == 16; }
bool isefficiencymode(int mode) { return mode == 6 || mode == 7; }
bool isarenamode(int mode) { return mode >= 8 && mode <= 11; }
bool istacticsmode(int mode) { return mode == 10 || mode == 11; }
bool iscapturemode(int mode) { return mode >= 12 && mode <= 14; }
bool isregencapturemode(int mode) { return mode == 14; }
bool isassassinmode(int mode) { return mode == 15 || mode == 16; }
bool isnoitemsmode(int mode) { return (mode >= 4 && mode <= 11) || mode == 13 || mode == 14 || mode == 16; }
bool isspmode(int mode) { return mode == -5 || mode == -4 || mode == -2 || mode == -1; }
bool isdmspmode(int mode) { return mode == -4 || mode == -1; }
bool isclassicspmode(int mode) { return mode == -5 || mode == -2; }
bool isslowmomode(int mode) { return mode == -5 || mode == -4; }
bool isdemomode(int mode) { return mode == -3; }

enum { GUN_SHOTGUN = 1, GUN_CHAINGUN = 2, GUN_RIFLE = 4, GUN_GRENADE = 5 };

// What one pick-up of each gun's ammunition adds, guns 1..5; the item table's first column.
static int baseammo(int gun) {
    // Slot 0 is a filler so the gun number indexes directly; a gun beyond 0 to 5 would read
    // outside the table.
    static const int amounts[] = {0, 10, 20, 5, 5, 10};
    return amounts[gun];
}

// The mask keeps the value from being negative, so the remainder is 0 to 4 and the gun 1 to 5.
static int randomgun() { return int((randomint() & 0xFFFFFF) % 5) + 1; }

void spawnloadout(combatstate &s, int mode) {
    if (isinstamode(mode)) {
        s.armour = 0;
        s.health = 1;
        s.gunselect = GUN_RIFLE;
        s.ammo[GUN_RIFLE] = 100;
    } else if (isregencapturemode(mode)) {
        s.armour = 0;
        s.armourtype = 1;
        s.gunselect = GUN_PISTOL;
        s.ammo[GUN_PISTOL] = 40;
        s.ammo[GUN_GRENADE] = 1;
    } else if (isefficiencymode(mode)) {
        s.armourtype = 1;
        s.armour = 100;
        for (int g = GUN_SHOTGUN; g <= GUN_GRENADE; g++) s.ammo[g] = 2 * baseammo(g);
        s.gunselect = GUN_CHAINGUN;
        // The chaingun's doubled 40 rounds are cut back to 20.
        s.ammo[GUN_CHAINGUN] /= 2;
    } else if (istacticsmode(mode) || mode == 12) {
        s.armourtype = 1;
        s.armour = 100;
        s.ammo[GUN_PISTOL] = 80;
        int k = iscapturemode(mode) ? 1 : 2;
        int first = randomgun(), second;
        // Redraws until the guns differ, so two kinds of ammunition are given.
        do second = randomgun();
        while (second == first);
        s.gunselect = first;
        s.ammo[first] = k * baseammo(first);
        s.ammo[second] = k * baseammo(second);
        // Added rather than assigned: if gun 5 was drawn, its 20 becomes 21.
        if (!iscapturemode(mode)) s.ammo[GUN_GRENADE]++;
    } else {
        s.ammo[GUN_PISTOL] = isspmode(mode) ? 80 : 40;
        s.ammo[GUN_GRENADE] = 1;
    }
}
