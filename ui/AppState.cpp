/*
 * Builds the shared collection on the first call and returns that same object afterwards.
 */
#include "ui/AppState.h"

#include "library/LibraryCollection.h"

LibraryCollection& GetLibraryCollection() {
    static LibraryCollection collection;
    return collection;
}
