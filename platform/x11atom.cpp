/*
 * Interns an atom with a blocking XCB round trip and frees the reply. With only_if_exists 0, an
 * unknown name is created.
 */
#include "platform/x11atom.h"

#include <cstdlib>
#include <cstring>

xcb_atom_t InternAtom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t atom = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(r);
    return atom;
}
