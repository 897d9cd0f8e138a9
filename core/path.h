#ifndef PATH_H
#define PATH_H

#include <cstddef>
#include <iosfwd>
#include <list>
#include <vector>

struct PathPoint {
    float x;
    float y;
};

// A model contour: its points in file order.
class Path : public std::vector<PathPoint> {};

std::istream& operator>>(std::istream& is, Path& p);               // readPath
// readPath that stops once the contour holds more than maxPoints points,
// right after the line of the last one read; false when it stopped so.
bool readPathUpTo(std::istream& is, Path& p, std::size_t maxPoints);
std::ostream& operator<<(std::ostream& os, const Path& p);         // writePath
std::istream& operator>>(std::istream& is, std::list<Path>& l);    // readPathList
std::ostream& operator<<(std::ostream& os, const std::list<Path>& l);  // writePathList

#endif
