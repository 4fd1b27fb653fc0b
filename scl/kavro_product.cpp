#include "frame/product.h"

const Product kProduct = {
    "Kavro",
    "Kavro error",
    u"Kavro.cfg",
    true,  // an SCL archive ends with the sum of all its other bytes
    4,
    "SCL archive is corrupted or protected and cannot be modified.",
};
