#include "frame/product.h"

const Product kProduct = {
    {"Pelmo", true},
    "Pelmo error",
    u"Pelmo.cfg",
    0,  // TRD images carry no checksum
    0,
    "TRD image is corrupted or protected and cannot be modified.",
};

// Never called: the product verifies no checksum.
Result VerifyEntry(ArchiveSession&, TrdosEntry&) { return Success(); }
