#ifndef CAPTION_H
#define CAPTION_H

// The caption of both main windows and of their message boxes.

namespace workbench {
inline const char* const mainCaption = "Threat detection";
}

#endif
