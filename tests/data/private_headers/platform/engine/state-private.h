// A header only the platform includes.
