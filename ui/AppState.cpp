#include "ui/AppState.h"

#include "library/LibraryCollection.h"

ProjectModel& GetProjectModel() {
    static ProjectModel model;
    return model;
}

LibraryCollection& GetLibraryCollection() {
    static LibraryCollection collection;
    return collection;
}
