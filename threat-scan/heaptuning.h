#ifndef HEAPTUNING_H
#define HEAPTUNING_H

// The programs' allocator setting, made once at start-up.
//
// Every open allocates and frees the same large buffers (rasters, gradients,
// the views' images).  By default the C library hands blocks above 128 KiB
// back to the system on free, and the next open pays a page fault for each
// of their pages again, which on virtual machines costs more than the work
// done in them.  This keeps blocks up to 32 MiB and up to 64 MiB of free
// space at the top of the heap for reuse.
void keepFreedMemory();

#endif
