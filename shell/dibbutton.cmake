# Bitmap buttons and caption styles.
