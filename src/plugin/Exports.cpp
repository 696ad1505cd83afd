// The plug-in's exported interface.
