#include "platform/PlatformHooks.h"

QuitAction& GetQuitAction() {
    static QuitAction action;
    return action;
}
