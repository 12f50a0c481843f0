#pragma once

#include <xcb/xcb.h>

// The X server's number for an atom's name, made if new; XCB_ATOM_NONE when
// the server does not answer.
xcb_atom_t InternAtom(xcb_connection_t* c, const char* name);
