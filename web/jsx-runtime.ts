// The JSX runtime the build compiles the pages against: React's own, bound to names of this
// module. React ships it as CommonJS, and the bundler calls a CommonJS export through its
// namespace object, `(0, ns.jsx)(…)`, at each of the thousand elements of the application;
// names of an ES module are called directly and minified to a letter.
import * as runtime from 'react/jsx-runtime';

export const jsx = runtime.jsx;
export const jsxs = runtime.jsxs;
export const Fragment = runtime.Fragment;
