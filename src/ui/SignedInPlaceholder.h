#pragma once

namespace tarnholm {

// Stands in for the main window until it arrives: a plain window that names the signed-in
// player, so that the sign-in can be seen to have completed.
class SignedInPlaceholder {
public:
    // User-interface thread.
    static void open();
};

}  // namespace tarnholm
