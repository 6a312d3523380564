// Sources of this layer live beside this file.
