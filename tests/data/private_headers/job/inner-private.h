// A header only the job layer includes.
