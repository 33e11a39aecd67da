/// <reference types="vite/client" />

// The one hosted-backend domain, shared with the shell's content-security policy.
declare const __NIMRA_HOSTED_DOMAIN__: string;
