#include "url/url.hpp"

#include <gtest/gtest.h>
