// Filled by its area; declared here so the umbrella header stays whole.
#pragma once
