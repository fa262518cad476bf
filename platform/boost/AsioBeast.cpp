// Asio's and Beast's compiled parts, built once here instead of inline in every file that
// includes them (BOOST_ASIO_SEPARATE_COMPILATION, BOOST_BEAST_SEPARATE_COMPILATION): most of
// the build's time went into compiling the same non-template code again in each server file.
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
