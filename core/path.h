#ifndef PATH_H
#define PATH_H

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
std::ostream& operator<<(std::ostream& os, const Path& p);         // writePath
std::istream& operator>>(std::istream& is, std::list<Path>& l);    // readPathList
std::ostream& operator<<(std::ostream& os, const std::list<Path>& l);  // writePathList

#endif
