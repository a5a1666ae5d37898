#include "library/KeywordIndex.h"

#include "library/LibraryCollection.h"

// Words are not collected yet: the index stays empty.
void BuildKeywordIndex(std::vector<KeywordIndexEntry>& index, LibraryCollection& collection) {
    index.clear();
    collection.keywordIndexStale = false;
}
