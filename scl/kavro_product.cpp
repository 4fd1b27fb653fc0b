#include "frame/product.h"
#include "scl/scl_format.h"

// SCL archives keep no deleted files: the dialog's box for them stays hidden and the file's
// value is kept.
const Product kProduct = {
    {"Kavro", false},
    "Kavro error",
    u"Kavro.cfg",
    kSclHeaderSize,    // an SCL archive ends with the sum of all its other bytes
    kSclChecksumSize,  // that sum
    "SCL archive is corrupted or protected and cannot be modified.",
};
