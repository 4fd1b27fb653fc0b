#include "frame/product.h"

const Product kProduct = {
    "Pelmo",
    "Pelmo error",
    u"Pelmo.cfg",
    false,
    0,
    "TRD image is corrupted or protected and cannot be modified.",
};

// TRD images carry no checksum.
Result VerifyEntry(ArchiveSession&, TrdosEntry&) { return Success(); }
