/*
 * Defines the process-wide parameter variables declared in params.h, each starting at its built-in
 * default.
 */
#include "params.h"

namespace params {

float sigma = defaults::sigma;
float tlow = defaults::tlow;
float thigh = defaults::thigh;
int pres = defaults::pres;
int sres = defaults::sres;
int accs = defaults::accs;
float smin = defaults::smin;
float smax = defaults::smax;

}  // namespace params
