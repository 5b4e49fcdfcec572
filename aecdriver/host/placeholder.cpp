// Keeps the signal-processing library non-empty while its parts are added.
namespace hwdsp_detail {
int placeholder() { return 0; }
}
