// What the server's message handlers share: the message being parsed and the rows of the handlers
// that steer the match (votes, privileges, spectators, demos).
#ifndef KM_SHOOTER_SERVERCONTROL_H
#define KM_SHOOTER_SERVERCONTROL_H

#include "server.h"

struct messagecontext {
    fpsserver &server;
    clientrecord *ci;
    int sender;
    bytecursor &p;
    int start;  // byte position of the message's type
    int type;
    bool stop;  // a handler dropped the sender: the rest of the packet is abandoned
};
typedef void (*messagehandler)(messagecontext &m);

// Null for a type without a handler here.
messagehandler controlhandler(int type);
// Reads a text whole, then keeps at most n characters of it (out holds n + 1).
void readcleantext(bytecursor &p, char *out, bool blanks, int n);
// Appends the message's bytes so far to the sender's relay buffer (nothing for the local client).
void relaymessage(messagecontext &m);
void skipfixed(messagecontext &m, int type);

#endif
