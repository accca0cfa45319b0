// Boost.JSON compiled into the project, for builds without Boost's own libraries (Windows).
#include <boost/json/src.hpp>
