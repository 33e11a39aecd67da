// The component stylesheet, loaded once by every surface that shows components. It follows the
// base stylesheet of the core in the bundle, so its rules win where both style an element.
import './animations.css';
import './conversation.css';
import './chat.css';
import './dashboard.css';
