#include "project/ProjectSession.h"

ProjectSession& GetProjectSession() {
    static ProjectSession session;
    return session;
}
