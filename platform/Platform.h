#pragma once
// Platform facilities; each lives in a header of its own in this folder.
